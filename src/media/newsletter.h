#pragma once
// An e-mail newsletter page made from an agent's sections: inline-styled
// HTML in which every text is escaped, a plain-text version and the
// section pictures fitted for e-mail, saved in a new folder under
// promotion-media/newsletters. Nothing is sent.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::media {

inline constexpr std::string_view kDefaultAccent = "#2a6be0";
inline constexpr int kNewsletterPictureBox = 1088;

struct NewsletterSection {
  std::string heading;
  std::string text;
  std::optional<std::string> picture;  // the file name in the folder
  std::optional<std::string> link_label;
  std::optional<std::string> link_url;  // both or neither
};

std::filesystem::path newsletter_folder(const std::filesystem::path& root, std::string_view name);

// & first, then < > and the double quotation mark; apostrophes stay.
std::string escape_html(std::string_view text);

std::string render_newsletter_html(std::string_view subject, std::string_view intro,
                                   const std::vector<NewsletterSection>& sections, std::string_view footer,
                                   std::string_view accent);

std::string render_newsletter_text(std::string_view subject, std::string_view intro,
                                   const std::vector<NewsletterSection>& sections, std::string_view footer);

}  // namespace velmar::media
