/*
 * Keeps the user's preferences as plain fields and moves them to and from a preference store by
 * key name. It also holds the per-format on/off switches that decide which file types a scan looks
 * for. One table binds each key name to a field and its kind, and preferenceKeys, valueForKey and
 * setValueForKey all read it, so load, save and scripting see the same keys in the same order.
 * setupPlugins must run before setFileTypeList, setAllButtonsTo or the default branch of
 * fileTypeList, because those only read or change types already in formatPlugins.
 */
#include "engine/settings.h"

#include <algorithm>

#include "engine/format_table.h"
#include "engine/paths.h"
#include "engine/text_encoding.h"

namespace siltra {
namespace {

// Accessors for the 23 keys, so loading, saving and scripting share one list.
struct KeyBinding {
    const char* key;
    enum Kind { Bool, Int, String } kind;
    bool QuarneSettings::*b = nullptr;
    int64_t QuarneSettings::*i = nullptr;
    std::string QuarneSettings::*s = nullptr;
};

// Each helper fills only the member pointer that matches its kind, so valueForKey and
// setValueForKey can let kind pick the pointer.
KeyBinding B(const char* k, bool QuarneSettings::*m) { return {k, KeyBinding::Bool, m, nullptr, nullptr}; }
KeyBinding I(const char* k, int64_t QuarneSettings::*m) { return {k, KeyBinding::Int, nullptr, m, nullptr}; }
KeyBinding S(const char* k, std::string QuarneSettings::*m) { return {k, KeyBinding::String, nullptr, nullptr, m}; }

// Built once on first use as a function-local static, so references and pointers into it stay
// valid for the rest of the program.
const std::vector<KeyBinding>& Bindings() {
    using Q = QuarneSettings;
    static const std::vector<KeyBinding> bindings = {
        B("preserveDates", &Q::preserveDates),
        B("quitAfterUse", &Q::quitAfterUse),
        B("returnFoundFolders", &Q::returnFoundFolders),
        B("makeIndexFile", &Q::makeIndexFile),
        B("indexToOriginals", &Q::indexToOriginals),
        I("dontSaveDuplicates", &Q::dontSaveDuplicates),
        I("spotlightComments", &Q::spotlightComments),
        I("pdfPageSpliter", &Q::pdfPageSpliter),
        I("makeThumbnails", &Q::makeThumbnails),
        I("showThumbFeedback", &Q::showThumbFeedback),
        I("organizeOutput", &Q::organizeOutput),
        I("placeLogFilesWithResults", &Q::placeLogFilesWithResults),
        I("transferEXIF", &Q::transferEXIF),
        I("saveRadioChosen", &Q::saveRadioChosen),
        S("saveFolder", &Q::saveFolder),
        S("extractedFolderSuffix", &Q::extractedFolderSuffix),
        I("verboseLogging", &Q::verboseLogging),
        I("showResultsInFinder", &Q::showResultsInFinder),
        S("preferredTextEncoding", &Q::preferredTextEncoding),
        I("advancedUse", &Q::advancedUse),
        I("fixExtensions", &Q::fixExtensions),
        B("rawToJPEG", &Q::rawToJPEG),
        B("rawToTIFF", &Q::rawToTIFF),
    };
    return bindings;
}

// Linear search by exact, case-sensitive name; a null result tells valueForKey and setValueForKey
// that the key is unknown.
const KeyBinding* FindBinding(const std::string& key) {
    for (const auto& b : Bindings())
        if (key == b.key) return &b;
    return nullptr;
}

}  // namespace

// Copies the binding names once, in table order, so a key added to Bindings is loaded and saved
// with no other change.
const std::vector<std::string>& QuarneSettings::preferenceKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& b : Bindings()) k.emplace_back(b.key);
        return k;
    }();
    return keys;
}

// Defaults per key name. Several names here, such as returnOnlyLargestFile, quarnings and
// quarnedFiles, have no binding, so loadPreferences and savePreferences never move them.
const PDict& QuarneSettings::registeredDefaults() {
    static const PDict defaults = {
        {"preserveDates", true},          {"quitAfterUse", false},
        {"returnFoundFolders", false},    {"makeIndexFile", true},
        {"indexToOriginals", false},      {"returnOnlyLargestFile", false},
        {"skipRawConversion", false},     {"skipWMVConversion", false},
        {"dontSaveDuplicates", 1},        {"spotlightComments", 1},
        {"pdfPageSpliter", 1},            {"makeThumbnails", 0},
        {"showThumbFeedback", 1},         {"organizeOutput", 1},
        {"placeLogFilesWithResults", 0},  {"transferEXIF", 0},
        {"showResultsInFinder", 1},       {"verboseLogging", 0},
        {"advancedUse", 0},               {"fixExtensions", 0},
        {"rawToJPEG", true},              {"rawToTIFF", false},
        {"preferredTextEncoding", "NSUTF8StringEncoding"},
        {"saveRadioChosen", 1},           {"saveFolder", "~/Siltra"},
        {"extractedFolderSuffix", " Quarne"},
        {"quarnings", 0},                 {"quarnedFiles", 0},
    };
    return defaults;
}

// Exact-match lookup in a fixed list that differs from the bindings. It answers true for
// fileTypeList and saveRadioChosenEnum and false for saveRadioChosen, so a true result does not
// mean valueForKey knows the key.
bool QuarneSettings::delegateHandlesKey(const std::string& key) {
    static const std::vector<std::string> keys = {
        "fileTypeList",       "makeThumbnails",        "organizeOutput",   "placeLogFilesWithResults",
        "transferEXIF",       "dontSaveDuplicates",    "spotlightComments", "pdfPageSpliter",
        "preserveDates",      "quitAfterUse",          "returnFoundFolders", "makeIndexFile",
        "indexToOriginals",   "showThumbFeedback",     "saveFolder",       "extractedFolderSuffix",
        "verboseLogging",     "saveRadioChosenEnum",   "preferredTextEncoding", "showResultsInFinder",
        "fixExtensions",      "advancedUse",           "rawToJPEG",        "rawToTIFF"};
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void QuarneSettings::setupPlugins(const PreferenceStore& store, const FormatTable& table) {
    // Starting empty lets the stored dictionary win: loadPlugin below only fills types that this
    // loop left unset.
    formatPlugins.clear();
    const PValue storedPlugins = store.object("formatPlugins");
    // An entry that is not a dictionary, or lacks a boolean enabled value, is skipped, which
    // leaves that type to the per-row fallback.
    if (const PDict* stored = storedPlugins.asDict()) {
        for (const auto& [type, entry] : *stored)
            if (const PDict* d = entry.asDict())
                if (auto it = d->find("enabled"); it != d->end())
                    if (auto b = it->second.asBool()) formatPlugins[type] = *b;
    }
    // A row with no preference key is present only if the stored dictionary named it; every other
    // row gets a value from its older key or defaults to enabled.
    for (const auto& row : table)
        if (!row.preferenceKey.empty()) loadPlugin(store, std::string(row.type), std::string(row.preferenceKey), true);
}

void QuarneSettings::loadPlugin(const PreferenceStore& store, const std::string& type, const std::string& earlierKey,
                                bool defaultEnabled) {
    // A type already set, by the stored dictionary or an earlier call, is left unchanged.
    if (formatPlugins.count(type)) return;
    const PValue old = store.object(earlierKey);
    // A missing old value gives defaultEnabled. Otherwise any nonzero integer enables the type,
    // and a value with no integer reading counts as zero. Example: 2 gives true, and 0 gives
    // false.
    formatPlugins[type] = old.isNull() ? defaultEnabled : old.asInteger().value_or(0) != 0;
}

void QuarneSettings::loadPreferences(const PreferenceStore& store, std::vector<std::string>* incompatible) {
    for (const auto& key : preferenceKeys()) {
        const PValue v = store.object(key);
        // Absent keys keep their current field values, normally the initializers.
        if (v.isNull()) continue;
        // A rejected value leaves the field unchanged; the key is reported only when a vector was
        // passed.
        if (!setValueForKey(key, v) && incompatible) incompatible->push_back(key);
    }
}

void QuarneSettings::savePreferences(PreferenceStore& store) const {
    PDict plugins;
    // Written in the same type -> {enabled} shape that setupPlugins reads back.
    for (const auto& [type, enabled] : formatPlugins) plugins[type] = PDict{{"enabled", enabled}};
    store.set("formatPlugins", plugins);
    // Every bound key is written, including keys still at their defaults.
    for (const auto& key : preferenceKeys()) store.set(key, valueForKey(key));
}

void QuarneSettings::setAllButtonsTo(bool enabled) {
    // Only types already in the map change; no type is added.
    for (auto& [type, on] : formatPlugins) on = enabled;
}

bool QuarneSettings::isEnabled(const std::string& type) const {
    auto it = formatPlugins.find(type);
    // A type that was never set up reads as disabled.
    return it != formatPlugins.end() && it->second;
}

std::vector<std::string> QuarneSettings::fileTypeList() const {
    std::vector<std::string> list;
    // Keeps the first occurrence, so a repeated type is never added twice, whatever its source.
    auto addMissing = [&](const std::string& t) {
        if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
    };
    // Sources in priority order: a flash-cache search fixes flv and mov; otherwise the
    // comma-separated command-line formats; otherwise the enabled plugins plus any single-run
    // types the map knows, whether enabled or not.
    if (flashCacheSearch) {
        list = {"flv", "mov"};
    } else if (commandLineFormats) {
        for (const auto& type : CommaSeparated(*commandLineFormats)) addMissing(type);
    } else {
        for (const auto& [type, enabled] : formatPlugins)
            if (enabled) addMissing(type);
        if (singleRunTypeList)
            for (const auto& t : *singleRunTypeList)
                if (formatPlugins.count(t)) addMissing(t);
    }
    // These are added whichever source was chosen, flash-cache mode included.
    if (rawToTIFF) addMissing("tiff");
    if (rawToJPEG) addMissing("jpg");
    std::sort(list.begin(), list.end());
    // rotate moves jpg to the front and keeps the rest sorted. Example: png on, gif off, a
    // single-run list of gif and xyz, and rawToJPEG on give png, gif, jpg. Sorting gives gif, jpg,
    // png, and the rotate gives jpg, gif, png.
    if (auto it = std::find(list.begin(), list.end(), "jpg"); it != list.end()) std::rotate(list.begin(), it, it + 1);
    return list;
}

// Lower-cases the request, then turns each known type on exactly when it is listed. Listed types
// with no entry in formatPlugins are ignored, and every unlisted type is turned off.
void QuarneSettings::setFileTypeList(const std::vector<std::string>& types) {
    std::vector<std::string> lower;
    for (const auto& t : types) lower.push_back(ToLower(t));
    for (auto& [type, enabled] : formatPlugins)
        enabled = std::find(lower.begin(), lower.end(), type) != lower.end();
}

std::vector<std::string> QuarneSettings::acceptedResultTypes(const FormatTable& table) const {
    std::vector<std::string> list = fileTypeList();
    // Only the original entries are expanded, so appended types are not expanded again; indexing
    // stays valid while push_back grows the vector.
    const size_t searched = list.size();
    for (size_t i = 0; i < searched; ++i)
        for (std::string& also : AlsoSavedTypes(list[i], table)) list.push_back(std::move(also));
    return list;
}

int QuarneSettings::fileTypeCount() const { return FileTypeCountOf(fileTypeList()); }

// Adds one when the list has more than three types and none of them is flate. Example: jpg, gif,
// png, tiff gives 5; jpg, gif, png gives 3; four types including flate give 4.
int QuarneSettings::FileTypeCountOf(const std::vector<std::string>& list) {
    const bool hasFlate = std::find(list.begin(), list.end(), "flate") != list.end();
    return static_cast<int>(list.size()) + ((list.size() > 3 && !hasFlate) ? 1 : 0);
}

std::string QuarneSettings::NormalizedEncodingName(const std::string& name) {
    // Case-insensitive substring tests run in this order, so utf-8 or x-UTF8 maps to the UTF-8
    // name before the UTF-16 and ASCII tests. An unmatched name is kept as given.
    if (ContainsIgnoringCase(name, "UTF8") || ContainsIgnoringCase(name, "UTF-8")) return "NSUTF8StringEncoding";
    if (ContainsIgnoringCase(name, "UTF16") || ContainsIgnoringCase(name, "UTF-16")) return "NSUnicodeStringEncoding";
    if (ContainsIgnoringCase(name, "ASCII")) return "NSASCIIStringEncoding";
    return name;
}

void QuarneSettings::setPreferredTextEncoding(const std::string& name) {
    preferredTextEncoding = NormalizedEncodingName(name);
}

PValue QuarneSettings::valueForKey(const std::string& key) const {
    const KeyBinding* b = FindBinding(key);
    // An unknown key gives a default-constructed value.
    if (!b) return PValue();
    switch (b->kind) {
        case KeyBinding::Bool: return PValue(this->*(b->b));
        case KeyBinding::Int: return PValue(this->*(b->i));
        case KeyBinding::String: return PValue(this->*(b->s));
    }
    // Reached only if kind holds a value outside its three enumerators.
    return PValue();
}

bool QuarneSettings::setValueForKey(const std::string& key, const PValue& value) {
    const KeyBinding* b = FindBinding(key);
    if (!b) return false;
    switch (b->kind) {
        case KeyBinding::Bool:
            // The comma expression assigns the field and then returns true. A value with no
            // boolean reading returns false and leaves the field unchanged.
            if (auto v = value.asBool()) return this->*(b->b) = *v, true;
            return false;
        case KeyBinding::Int:
            if (auto v = value.asInteger()) return this->*(b->i) = *v, true;
            return false;
        case KeyBinding::String: {
            // Only a value that holds a string exactly is taken; no other kind is converted.
            const std::string* s = std::get_if<std::string>(&value.v);
            if (!s) return false;
            // The encoding key goes through normalization, so loaded and scripted names are stored
            // in canonical form.
            if (key == "preferredTextEncoding") setPreferredTextEncoding(*s);
            else this->*(b->s) = *s;
            return true;
        }
    }
    return false;
}

}  // namespace siltra
