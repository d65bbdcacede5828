// The Word documents we write must open: a zip that libarchive reads, whose
// document part libxml2 parses, holding every character of the text.
#include <archive.h>
#include <archive_entry.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extractors/documents/docx_writer.h"

namespace siltra {
namespace {

// Reads each member of the in-memory zip into a map keyed by its path. A failed open is only an
// EXPECT, so the function still returns whatever members it could read. The caller then sees
// missing or extra parts rather than a crash.
std::map<std::string, std::string> Unzip(const std::string& zip) {
    std::map<std::string, std::string> members;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    EXPECT_EQ(archive_read_open_memory(a, zip.data(), zip.size()), ARCHIVE_OK);
    archive_entry* entry;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        std::string content;
        char chunk[4096];
        la_ssize_t n;
        while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
        // The inner loop stops on 0 at the end of a member or on a negative error code. Only 0
        // passes this check, and libarchive's message is shown otherwise.
        EXPECT_EQ(n, 0) << archive_error_string(a);
        // A repeated path would overwrite the earlier content, so the member count the test checks
        // counts distinct names.
        members[archive_entry_pathname(entry)] = content;
    }
    archive_read_free(a);
    return members;
}

// The text of each paragraph, tabs as "\t".
std::vector<std::string> Paragraphs(const std::string& xml) {
    std::vector<std::string> paragraphs;
    // XML_PARSE_NONET keeps libxml2 from fetching anything over the network while it parses.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "document.xml", nullptr, XML_PARSE_NONET);
    if (!doc) {
        ADD_FAILURE() << "document.xml is not well formed";
        return paragraphs;
    }
    // The lambda recurses by taking itself as an argument. Names are libxml2 local names, so a
    // prefixed p, t or tab element matches. Each p opens a new string in paragraphs that its
    // descendants append to. A t adds its text content and a tab adds a tab character. Any other
    // element is descended into with the current string.
    auto walk = [&](auto&& self, xmlNode* node, std::string& text) -> void {
        for (xmlNode* n = node; n; n = n->next) {
            if (n->type != XML_ELEMENT_NODE) continue;
            const std::string name = reinterpret_cast<const char*>(n->name);
            if (name == "p") {
                paragraphs.emplace_back();
                self(self, n->children, paragraphs.back());
            } else if (name == "t") {
                xmlChar* content = xmlNodeGetContent(n);
                text += reinterpret_cast<const char*>(content);
                xmlFree(content);
            } else if (name == "tab") {
                text += "\t";
            } else {
                self(self, n->children, text);
            }
        }
    };
    // Text found outside any p element goes into this throwaway string, so only paragraph text is
    // compared.
    std::string unused;
    walk(walk, xmlDocGetRootElement(doc), unused);
    xmlFreeDoc(doc);
    return paragraphs;
}

TEST(DocxWriter, TextSurvivesAsParagraphs) {
    struct Case {
        std::string text;
        std::vector<std::string> paragraphs;
    };
    // An empty text still yields one empty paragraph. "\n", "\r\n" and a lone "\r" each end a
    // paragraph, so "a\nb\r\nc\rd" gives four. The last input is built with std::string and an
    // appended '\0', because a string literal would stop at the NUL.
    const Case cases[] = {
        {"", {""}},
        {"one line", {"one line"}},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"markup <b> & \"quotes\" 'kept'", {"markup <b> & \"quotes\" 'kept'"}},
        {"col1\tcol2", {"col1\tcol2"}},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB7", {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x93\xB7"}},
        // Bytes XML cannot carry become the replacement character.
        {std::string("bell\x07 nul") + '\0' + "x \xFF\xC3 \xED\xA0\x80",
         {"bell\xEF\xBF\xBD nul\xEF\xBF\xBDx \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
    };
    for (const Case& c : cases) {
        const auto docx = MakeDocx(c.text);
        ASSERT_TRUE(docx);
        const auto members = Unzip(*docx);
        // Exactly three members are allowed, so any extra part written into the zip fails here.
        ASSERT_EQ(members.size(), 3u);
        EXPECT_TRUE(members.count("[Content_Types].xml"));
        EXPECT_TRUE(members.count("_rels/.rels"));
        ASSERT_TRUE(members.count("word/document.xml"));
        EXPECT_EQ(Paragraphs(members.at("word/document.xml")), c.paragraphs) << c.text;
    }
}

// The same text must give identical bytes, so nothing in the zip may vary between calls. Texts
// that differ must give different bytes.
TEST(DocxWriter, SameTextSameBytes) {
    EXPECT_EQ(MakeDocx("stable"), MakeDocx("stable"));
    EXPECT_NE(MakeDocx("stable"), MakeDocx("stabler"));
}

}  // namespace
}  // namespace siltra
