#pragma once
// The last step of every transcription: the speech model, trained on
// subtitled video, invents sound descriptions, opening remarks and the
// credit line of whoever made the subtitles where the audio has none, and it
// mishears the product's name. A pure function of its input.
#include <string>
#include <string_view>

namespace velmar::speech {

// The segment texts of one recognition run, joined -> the text the user
// gets (possibly empty). Never fails.
std::string filter_subtitle_credits(std::string_view text);

// Appends `word` to `out`, as the product's name when it is one of the
// model's known mis-hearings of it, and empties `word`.
void correct_product_name(std::string& word, std::string& out);

}  // namespace velmar::speech
