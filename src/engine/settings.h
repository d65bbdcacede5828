// The controller's mirror of the user's preferences, the per-format switches
// and the lists of types they give the scanner.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/preference_store.h"

namespace siltra {

struct QuarneSettings {
    // The keys loadPreferences/savePreferences move, in this order.
    bool preserveDates = true;
    bool quitAfterUse = false;
    bool returnFoundFolders = false;
    bool makeIndexFile = true;
    bool indexToOriginals = false;
    int64_t dontSaveDuplicates = 1;
    int64_t spotlightComments = 1;
    int64_t pdfPageSpliter = 1;
    int64_t makeThumbnails = 0;
    int64_t showThumbFeedback = 1;
    int64_t organizeOutput = 1;
    int64_t placeLogFilesWithResults = 0;
    int64_t transferEXIF = 0;
    int64_t saveRadioChosen = 1;
    std::string saveFolder = "~/Siltra";
    std::string extractedFolderSuffix = " Quarne";
    int64_t verboseLogging = 0;
    int64_t showResultsInFinder = 1;
    std::string preferredTextEncoding = "NSUTF8StringEncoding";
    int64_t advancedUse = 0;
    int64_t fixExtensions = 0;
    bool rawToJPEG = true;
    bool rawToTIFF = false;

    // Read once at start.
    std::string customFileNameFormat;
    bool cloneFolderStructure = false;
    int64_t quarnings = 0;
    int64_t quarnedFiles = 0;

    // type -> enabled
    std::map<std::string, bool> formatPlugins;

    // Transient shapers of the searched types.
    std::optional<std::vector<std::string>> singleRunTypeList;
    std::optional<std::string> commandLineFormats;
    bool flashCacheSearch = false;

    static const std::vector<std::string>& preferenceKeys();
    static const PDict& registeredDefaults();
    static bool delegateHandlesKey(const std::string& key);

    void setupPlugins(const PreferenceStore& store, const FormatTable& table = DefaultFormatTable());
    void loadPlugin(const PreferenceStore& store, const std::string& type, const std::string& earlierKey,
                    bool defaultEnabled);
    // Assigns each preference key from the store; a value of the wrong kind is
    // skipped and reported through `incompatible`.
    void loadPreferences(const PreferenceStore& store, std::vector<std::string>* incompatible = nullptr);
    void savePreferences(PreferenceStore& store) const;
    void setAllButtonsTo(bool enabled);

    std::vector<std::string> fileTypeList() const;
    void setFileTypeList(const std::vector<std::string>& types);
    // The searched types and what their rows also save as.
    std::vector<std::string> acceptedResultTypes(const FormatTable& table = DefaultFormatTable()) const;
    int fileTypeCount() const;
    // The same count for a list fileTypeList() gave.
    static int FileTypeCountOf(const std::vector<std::string>& list);
    bool isEnabled(const std::string& type) const;

    void setPreferredTextEncoding(const std::string& name);
    static std::string NormalizedEncodingName(const std::string& name);

    // A key's current value as a preference value (for saving and scripting).
    PValue valueForKey(const std::string& key) const;
    // Sets a key from a preference value; false when the value cannot be taken.
    bool setValueForKey(const std::string& key, const PValue& value);
};

}  // namespace siltra
