/*
 * Holds only compile-time constants: byte and count limits first, then the texts shown when an
 * import is turned down. Nothing here ties a limit to its text. Several texts spell their limit
 * out as a number, and these do not follow the constants, so raising a limit means editing its
 * text as well.
 */
#pragma once
// The limits of every chat import, with the messages the user sees when an
// input passes one. Sizes are checked against the file size and the ZIP
// entries' declared sizes before anything is decompressed; the read caps
// (one byte over a limit) bound what a lying header can make us read.
#include <cstdint>
#include <string_view>

namespace velmar::imports {

// The 64-bit type matters: 8 * kGiB is 8,589,934,592, which a 32-bit integer cannot hold.
inline constexpr std::uint64_t kGiB = 1'073'741'824;
inline constexpr std::uint64_t kMiB = 1'048'576;

inline constexpr std::uint64_t kMaxZipExportBytes = 8 * kGiB;
inline constexpr std::uint64_t kMaxJsonExportBytes = kGiB;
inline constexpr std::uint64_t kMaxJsonlInspectBytes = 2 * kGiB;
// A sum over files: two of 600 MiB each stay below 1 GiB alone but pass it together, at 1,200 MiB
// against 1,024.
inline constexpr std::uint64_t kMaxConversationDataBytes = kGiB;  // conversations files of one ZIP, declared
inline constexpr std::uint64_t kMaxZipEntries = 100'000;
inline constexpr std::uint64_t kMaxSessionEntryBytes = 2 * kGiB;
inline constexpr std::uint64_t kMaxSessionArchiveBytes = 8 * kGiB;
// Works beside the per-entry limit and the count: eight entries of 2 GiB fill it exactly, and 1000
// ticked sessions fit only if they average about 16.4 MiB or less.
inline constexpr std::uint64_t kMaxSelectedSessionBytes = 16 * kGiB;  // ticked entries, declared
inline constexpr std::size_t kMaxSelectedSessions = 1000;
inline constexpr std::uint64_t kGeminiReadCap = kGiB;
inline constexpr std::uint64_t kMaxGeminiTotalBytes = kGiB;  // all Gemini entries of one ZIP, read
inline constexpr std::size_t kMaxInspectedFiles = 32;
// The same number as kMaxSelectedSessions, so a list filled to its limit can still be ticked
// whole.
inline constexpr std::size_t kMaxListedSessions = 1000;
inline constexpr std::size_t kMaxEnvelopeDepth = 127;

// Spells out both kMaxZipExportBytes and kMaxJsonExportBytes, so one text serves either format and
// a change to either constant must reach it.
inline constexpr std::string_view kExportTooLarge = "Export exceeds its format limit: ZIP 8 GiB, JSON 1 GiB";
inline constexpr std::string_view kTooManyEntries = "Archive contains too many entries";
inline constexpr std::string_view kConversationDataTooLarge = "Conversation data exceeds 1 GiB decompressed limit";
inline constexpr std::string_view kInvalidZip = "Invalid or encrypted ZIP";
inline constexpr std::string_view kUnreadableEntry = "Unreadable ZIP entry";
inline constexpr std::string_view kCannotOpenExport = "Cannot open the selected export";
inline constexpr std::string_view kCannotInspectExport = "Cannot inspect export";
inline constexpr std::string_view kNoConversationsFile = "No supported conversations.json file found in ZIP";
inline constexpr std::string_view kUnsupportedExport =
    "Choose an official ZIP/JSON export or a compatible JSONL session";
inline constexpr std::string_view kImportJsonFailed =
    "Import JSON is malformed, unsupported, or cancelled; nothing was committed";
inline constexpr std::string_view kCannotReadImport = "Cannot read import";
inline constexpr std::string_view kTrailingContent = "Unexpected trailing import content";
inline constexpr std::string_view kGeminiNotList = "This file is not a Gemini activity list in JSON";
inline constexpr std::string_view kGeminiEntryNotList = "The Gemini file in the ZIP is not a list of activity";
inline constexpr std::string_view kGeminiHtml =
    "This export is in HTML. In Google Takeout choose JSON as the format of My Activity and export again";
inline constexpr std::string_view kNoGeminiActivity = "No Gemini activity found in this export";
inline constexpr std::string_view kCannotOpenSessionExport = "Cannot open selected session export";
inline constexpr std::string_view kCannotInspectSessionExport = "Cannot inspect session export";
inline constexpr std::string_view kSessionArchiveTooLarge = "ZIP exceeds 8 GiB";
// The 1000 is kMaxSelectedSessions written out, and the quoted button names have to match the
// labels the user sees.
inline constexpr std::string_view kTickSessions =
    "Tick 1–1000 CLI sessions in the list above, then use the button \"Analyze N selected sessions\" inside the "
    "file box (not \"Analyze locally\")";
inline constexpr std::string_view kDuplicateSelection = "Duplicate session selection";
inline constexpr std::string_view kUnsupportedSelectedSession = "Unsupported selected session or session exceeds 2 GiB";
inline constexpr std::string_view kDuplicateEntryNames = "Duplicate selected ZIP entry names";
inline constexpr std::string_view kSelectedDataTooLarge = "Selected session data exceeds 16 GiB decompressed limit";
inline constexpr std::string_view kSelectionChanged = "Selected sessions changed or are missing; review archive again";
// Ends in a space so that more text can follow directly.
inline constexpr std::string_view kNoSelectedSessionRead = "No selected session could be read. ";

}  // namespace velmar::imports
