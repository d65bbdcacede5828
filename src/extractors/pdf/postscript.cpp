// PostScript files: Ghostscript turns them into a PDF, which is then searched
// like any other. Ghostscript runs as a child process of its own (it is a
// full interpreter: a PostScript program may never end), killed at a
// deadline or when the job is stopped.
#include <cstdio>
#include <string>

#include "engine/child_process.h"
#include "engine/paths.h"
#include "engine/temp_folder.h"
#include "extractors/pdf/pdf_document.h"

namespace siltra {
namespace {

// Ghostscript reads "%d" in an output name as a page number.
std::string EscapePercent(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

}  // namespace

int quarnePostScript(ExtractorCall& c, std::chrono::milliseconds timeout) {
    const std::string& from = c.from();
    const auto folder = MakeUniqueTemporaryFolder("postscript-");
    if (!folder) return 0;
    // A relative name could start like an option ("-", "@").
    const std::string input = StartsWith(from, "/") ? from : "./" + from;
    const std::string converted = *folder + "/converted.pdf";
    int found = 0;
    const ChildProcess gs{.argv = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-o",
                                   EscapePercent(converted), input},
                          .timeout = timeout};
    if (RunChild(gs, c.progress()).succeeded()) {
        // Finds are named after the PostScript file.
        std::string stem = LastPathComponent(DeletingPathExtension(from));
        if (stem.empty() || stem == "." || stem == "..") stem = "converted";
        const std::string pdf = *folder + "/" + stem + ".pdf";
        if (std::rename(converted.c_str(), pdf.c_str()) == 0) {
            // The mapping outlives the file, which goes with the folder below.
            if (MapResult mapped = MapFile(pdf); mapped.buffer) {
                // Searched as its own input, with TIFF copies of its images.
                ExtractorSettings withTIFF = c.settings();
                if (!withTIFF.searches("tiff")) withTIFF.types.push_back("tiff");
                ExtractorCall::Setup setup{.data = mapped.buffer, .from = pdf, .originally = c.originally(),
                                           .recursionLevel = c.recursionLevel(), .topLevel = c.topLevel(),
                                           .sniffed = "pdf", .provenance = c.provenance(), .settings = &withTIFF};
                ExtractorCall pdfCall(c.progress(), c.quarner(), std::make_shared<const ExtractorCall::Setup>(setup));
                found = quarnePDF(pdfCall);
            }
        }
    }
    RemoveTree(*folder);
    return found;
}

}  // namespace siltra
