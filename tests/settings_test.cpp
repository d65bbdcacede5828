/*
 * Checks the settings model, the preference store, command-line parsing and the helper that runs
 * programs. It covers the defaults from a fresh store, the per-type switch keys and what a saved
 * store keeps, and how enabled types become type lists and counts. It also covers encoding names,
 * the argument layer that is never saved, option and input parsing with its errors, and quoting
 * and running commands without a shell.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"
#include "app/preferences.h"
#include "app/shell_commands.h"
#include "engine/format_table.h"
#include "engine/settings.h"
#include "fixtures.h"

using namespace siltra;
using namespace siltra::test;

namespace {
// Defaults are registered before the plugins are set up and stored values loaded, so any key
// missing from the store falls back to them.
QuarneSettings Loaded(Preferences& store) {
    store.registerDefaults(QuarneSettings::registeredDefaults());
    QuarneSettings s;
    s.setupPlugins(store);
    s.loadPreferences(store);
    return s;
}
}  // namespace

TEST(Settings, FreshStoreEnablesEverySwitch) {
    TempDir dir;
    Preferences store(dir.str() + "/p.plist");
    QuarneSettings s = Loaded(store);
    // A fresh store turns all 28 plugins on: the list holds every type, jpg first and the rest in
    // order.
    EXPECT_EQ(s.formatPlugins.size(), 28u);
    const auto list = s.fileTypeList();
    ASSERT_EQ(list.size(), 28u);
    EXPECT_EQ(list.front(), "jpg");
    EXPECT_TRUE(std::is_sorted(list.begin() + 1, list.end()));
    EXPECT_EQ(s.saveFolder, "~/Siltra");
    EXPECT_EQ(s.extractedFolderSuffix, " Quarne");
    EXPECT_EQ(QuarneSettings::preferenceKeys().size(), 23u);
}

TEST(Settings, EarlierSwitchKeysAndPersistence) {
    TempDir dir;
    const std::string path = dir.str() + "/cfg/p.plist";
    {
        Preferences store(path);
        // scanForGIF is read while no switches are stored, so gif starts off while png, with no
        // such key set, stays on.
        store.set("scanForGIF", PValue(0));
        QuarneSettings s = Loaded(store);
        EXPECT_FALSE(s.isEnabled("gif"));
        EXPECT_TRUE(s.isEnabled("png"));
        s.saveFolder = "/elsewhere";
        // UTF-16LE is kept under the name NSUnicodeStringEncoding, as the reload below checks.
        s.setPreferredTextEncoding("UTF-16LE");
        s.savePreferences(store);
        ASSERT_TRUE(store.save());
    }
    Preferences reloaded(path);
    reloaded.set("scanForGIF", PValue(1));  // no longer read once the switches are stored
    QuarneSettings s = Loaded(reloaded);
    EXPECT_FALSE(s.isEnabled("gif"));
    EXPECT_EQ(s.saveFolder, "/elsewhere");
    EXPECT_EQ(s.preferredTextEncoding, "NSUnicodeStringEncoding");
}

TEST(Settings, TypeListsAndCounts) {
    QuarneSettings s;
    for (const char* t : {"jpg", "gif", "png", "pdf", "flate", "ascii", "mov", "wmf"}) s.formatPlugins[t] = false;
    // rawToJPEG keeps jpg in the list although every plugin named above, jpg included, is off.
    s.rawToJPEG = true;
    EXPECT_EQ(s.fileTypeList(), std::vector<std::string>{"jpg"});
    // Names are lowercased; jpg stays first and the rest are sorted.
    s.setFileTypeList({"JPG", "gif", "png", "pdf"});
    EXPECT_EQ(s.fileTypeList(), (std::vector<std::string>{"jpg", "gif", "pdf", "png"}));
    // The count is 5 for these four listed types, but 2 for jpg and gif alone.
    EXPECT_EQ(s.fileTypeCount(), 5);
    s.setFileTypeList({"jpg", "gif"});
    EXPECT_EQ(s.fileTypeCount(), 2);
    s.setFileTypeList({"ascii", "mov", "wmf"});
    // ascii, mov and wmf make txt, mp4 and emf acceptable results, and jpg is still accepted.
    const auto accepted = s.acceptedResultTypes();
    for (const char* t : {"txt", "mp4", "emf", "jpg"})
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), t), accepted.end()) << t;
    // A command-line format list replaces the enabled types. rawToTIFF adds tiff and
    // flashCacheSearch adds flv and mov, with jpg first and the rest sorted.
    s.commandLineFormats = "jpg";
    s.rawToTIFF = true;
    EXPECT_EQ(s.fileTypeList(), (std::vector<std::string>{"jpg", "tiff"}));
    s.flashCacheSearch = true;
    EXPECT_EQ(s.fileTypeList(), (std::vector<std::string>{"jpg", "flv", "mov", "tiff"}));
}

TEST(Settings, EncodingNamesAndScriptingKeys) {
    QuarneSettings s;
    // Lowercase names map to NS constant names; a name without one, such as ISO-8859-1, is kept as
    // given.
    s.setPreferredTextEncoding("utf-8");
    EXPECT_EQ(s.preferredTextEncoding, "NSUTF8StringEncoding");
    s.setPreferredTextEncoding("us-ascii");
    EXPECT_EQ(s.preferredTextEncoding, "NSASCIIStringEncoding");
    s.setPreferredTextEncoding("ISO-8859-1");
    EXPECT_EQ(s.preferredTextEncoding, "ISO-8859-1");
    // Only the Enum form of the key is handled by the delegate.
    EXPECT_TRUE(QuarneSettings::delegateHandlesKey("saveRadioChosenEnum"));
    EXPECT_FALSE(QuarneSettings::delegateHandlesKey("saveRadioChosen"));
    // A stored value of the wrong kind is skipped and reported.
    TempDir dir;
    Preferences store(dir.str() + "/p.plist");
    // An integer stored under a string key is listed in bad by loadPreferences, and saveFolder
    // keeps ~/Siltra.
    store.set("saveFolder", PValue(int64_t{5}));
    store.registerDefaults(QuarneSettings::registeredDefaults());
    std::vector<std::string> bad;
    s.loadPreferences(store, &bad);
    EXPECT_EQ(bad, std::vector<std::string>{"saveFolder"});
    EXPECT_EQ(s.saveFolder, "~/Siltra");
}

TEST(Preferences, CommandLineLayerIsNeverStored) {
    TempDir dir;
    const std::string path = dir.str() + "/p.plist";
    Preferences store(path);
    store.registerDefaults({{"saveFolder", "~/Siltra"}});
    store.set("saveFolder", PValue("/stored"));
    // The argument value wins on read, but save writes only the stored layer, so a new store over
    // the same file reads /stored.
    store.setArgument("saveFolder", PValue("/once"));
    EXPECT_EQ(store.stringForKey("saveFolder"), "/once");
    ASSERT_TRUE(store.save());
    EXPECT_EQ(Preferences(path).stringForKey("saveFolder"), "/stored");
}

TEST(CommandLine, OptionsAndInputs) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Out");
    std::filesystem::create_directories(dir.path() / "In");
    const std::string out = dir.str() + "/Out", in = dir.str() + "/In";
    // The value after -saveFolder is taken as its argument, leaving only In as an input.
    auto cl = ParseCommandLine({"siltra", "-saveFolder", out, in});
    EXPECT_EQ(cl.inputs, std::vector<std::string>{in});
    ASSERT_EQ(cl.options.size(), 1u);
    EXPECT_EQ(cl.options[0].first, "saveFolder");

    // A flag followed by another option reads as true. A path that does not exist goes to
    // missingInputs, not inputs.
    cl = ParseCommandLine({"siltra", "-cloneFolderStructure", "-returnOnlyLargestFile", "1", in, dir.str() + "/nope"});
    ASSERT_EQ(cl.options.size(), 2u);
    EXPECT_EQ(cl.options[0].second.asBool(), true);
    EXPECT_EQ(cl.options[1].second.asInteger(), 1);
    EXPECT_EQ(cl.inputs, std::vector<std::string>{in});
    EXPECT_EQ(cl.missingInputs, std::vector<std::string>{dir.str() + "/nope"});

    cl = ParseCommandLine({"siltra", "-cloneFolderStructure", in});  // a bare flag is yes; the path stays an input
    EXPECT_EQ(cl.inputs, std::vector<std::string>{in});
    EXPECT_TRUE(ParseCommandLine({"siltra", "-?"}).help);
    // Type names are lowercased and duplicates dropped, in first-seen order.
    EXPECT_EQ(ParseCommandLine({"siltra", "-fileTypes", "JPG,png,jpg", in}).fileTypes, "jpg,png");
    std::string all, listed;
    for (const auto& t : SearchableTypes()) all += (all.empty() ? "" : ",") + t, listed += (listed.empty() ? "" : ", ") + t;
    // all expands to every searchable type joined by commas.
    EXPECT_EQ(ParseCommandLine({"siltra", "-fileTypes", "all", in}).fileTypes, all);
    // Each bad list gives an error naming the known types, comma and space separated, and quoting
    // the unknown name: snd for jpg,snd and foo for foo. The lone comma has no name to quote.
    for (const char* unknown : {"jpg,snd", "foo", ","}) {
        const std::string error = ParseCommandLine({"siltra", "-fileTypes", unknown, in}).error;
        EXPECT_NE(error.find(listed), std::string::npos) << unknown << ": lists the known types: " << error;
        if (std::string(unknown) != ",") {
            EXPECT_NE(error.find(std::string("\"") + (unknown[0] == 'j' ? "snd" : unknown) + "\""), std::string::npos) << error;
        }
    }
    // An unknown option and an option with no value both produce an error.
    EXPECT_FALSE(ParseCommandLine({"siltra", "-nosuchkey", in}).error.empty());
    EXPECT_FALSE(ParseCommandLine({"siltra", "-saveFolder"}).error.empty());
    const std::string usage = UsageText("siltra");
    EXPECT_NE(usage.find("siltra  [options*] folderToQuarne"), std::string::npos);
    EXPECT_NE(usage.find("-excludeExtensions extensionsToSkip\n\n"), std::string::npos);
    EXPECT_NE(usage.find(listed), std::string::npos) << usage;
}

TEST(ShellCommands, QuotesAndRunsWithoutAShell) {
    // Inside double quotes, dollar, double quote, backquote and backslash each get a backslash.
    EXPECT_EQ(ShellCommands::quoteFileNameForShell("a$b\"c`d\\e"), "\"a\\$b\\\"c\\`d\\\\e\"");
    // Arguments reach printf as they are, so the command substitution prints literally and no file
    // is created.
    const auto r = ShellCommands::run({"printf", "%s|", "$(touch /tmp/siltra-never)", "two words"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "$(touch /tmp/siltra-never)|two words|");
    EXPECT_FALSE(std::filesystem::exists("/tmp/siltra-never"));
    // A program that cannot be started gives status -1; standard error is captured apart from the
    // output.
    EXPECT_EQ(ShellCommands::run({"/nonexistent/program"}).status, -1);
    EXPECT_EQ(ShellCommands::run({"sh", "-c", "echo oops >&2; exit 3"}).errors, "oops\n");
}
