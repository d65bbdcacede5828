/*
 * Answers queries about format rows by scanning a FormatTable from its start. It looks up a row by
 * type, lists the searchable types and the image types, tests a saved type against the image,
 * thumbnail and camera-raw flags, and pads a row's fuzz seed. Every query takes the table as a
 * parameter, and the one-argument FindFormat reads DefaultFormatTable. A type that appears in two
 * rows resolves to the earlier row.
 */
#include "engine/format_table.h"

#include <algorithm>

namespace siltra {
namespace {

// True when some entry equals type exactly; an empty list matches nothing.
bool Names(const std::vector<std::string_view>& list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

}  // namespace

const FormatRow* FindFormat(const FormatTable& table, std::string_view type) {
    // The comparison is exact and case-sensitive. The returned pointer points into the table's
    // vector, so it is only good while that vector is unchanged.
    const auto it = std::find_if(table.begin(), table.end(), [&](const FormatRow& r) { return r.type == type; });
    return it == table.end() ? nullptr : &*it;
}

const FormatRow* FindFormat(std::string_view type) { return FindFormat(DefaultFormatTable(), type); }

std::vector<std::string> SearchableTypes(const FormatTable& table) {
    std::vector<std::string> types;
    // A row counts only when it has at least one pass and a preference key. Rows that are no
    // switch, and switches with no extractor built yet, are therefore left out.
    for (const auto& row : table)
        if (!row.passes.empty() && !row.preferenceKey.empty()) types.emplace_back(row.type);
    // Sorting makes the list independent of the table's scan order.
    std::sort(types.begin(), types.end());
    return types;
}

bool IsImageType(std::string_view savedType, const FormatTable& table) {
    for (const auto& row : table)
        if (row.imageType && (row.type == savedType || Names(row.alsoSaves, savedType))) return true;
    return false;
}

std::vector<std::string> ImageTypes(const FormatTable& table) {
    std::vector<std::string> types;
    for (const auto& row : table) {
        if (!row.imageType) continue;
        types.emplace_back(row.type);
        // Types are not deduplicated, so a type named by two image rows is listed twice.
        for (auto t : row.alsoSaves) types.emplace_back(t);
    }
    return types;
}

bool IsThumbnailedType(std::string_view savedType, const FormatTable& table) {
    // Unlike IsImageType, only the row's own type is checked here, not its alsoSaves.
    for (const auto& row : table)
        if (row.thumbnailed && row.type == savedType) return true;
    return false;
}

bool IsCameraRawType(std::string_view savedType, const FormatTable& table) {
    for (const auto& row : table)
        if (row.alsoSavesCameraRaw && Names(row.alsoSaves, savedType)) return true;
    return false;
}

std::vector<std::string> AlsoSavedTypes(std::string_view type, const FormatTable& table) {
    std::vector<std::string> types;
    // An unknown type yields an empty list.
    if (const FormatRow* row = FindFormat(table, type))
        for (auto t : row->alsoSaves) types.emplace_back(t);
    return types;
}

std::string PaddedFuzzSeed(const FormatRow& row) {
    constexpr size_t kSeedSize = 1024;  // above every extractor's smallest buffer
    std::string seed(row.fuzzSeed);
    // Seeds are only ever lengthened, never cut. A 200-byte seed gains 824 spaces, and a seed of
    // 1024 bytes or more is returned unchanged.
    if (seed.size() < kSeedSize) seed.resize(kSeedSize, ' ');
    return seed;
}

}  // namespace siltra
