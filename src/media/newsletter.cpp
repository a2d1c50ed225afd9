/*
 * Builds a newsletter in two forms, HTML and plain text, by joining strings from the same subject,
 * intro, sections and footer. The HTML form turns text into markup through escape_html, and
 * section bodies are first split into paragraphs. Both forms leave out a link unless its label and
 * address are both present. Nothing is written to disk; newsletter_folder just works out a path.
 */
#include "media/newsletter.h"

#include "base/text.h"
#include "base/utf8.h"

namespace velmar::media {

std::filesystem::path newsletter_folder(const std::filesystem::path& root, std::string_view name) {
  return root / "promotion-media" / "newsletters" / std::string(name);
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

namespace {

// Paragraphs at blank lines; line breaks inside one become <br>.
void append_paragraphs(std::string& page, std::string_view text) {
  // Text "a\n\nb" has size 4: the first round takes "a" and moves start to 3, the second finds no
  // blank line, takes "b" and sets start to 6, which ends the loop. Extra newlines are trimmed off
  // or give empty pieces, which are skipped.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) {
      // Escaping comes before the line breaks are added; the other way round the <br> tags would
      // be escaped too and show up as text.
      std::string escaped = escape_html(piece);
      std::string lines;
      for (char c : escaped) {
        if (c == '\n') lines += "<br>";
        else lines += c;
      }
      page += "<p style=\"margin:0 0 12px;font-size:16px;line-height:1.55;color:#333\">" + lines + "</p>";
    }
    start = end + 2;
  }
}

}  // namespace

std::string render_newsletter_html(std::string_view subject, std::string_view intro,
                                   const std::vector<NewsletterSection>& sections, std::string_view footer,
                                   std::string_view accent) {
  const std::string title = escape_html(subject);
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\"><title>" +
      title +
      "</title></head><body style=\"margin:0;background:#f3f3f3;font-family:Arial,Helvetica,sans-serif\"><table "
      "role=\"presentation\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\"><tr><td align=\"center\"><table "
      "role=\"presentation\" width=\"600\" cellspacing=\"0\" cellpadding=\"0\" "
      "style=\"max-width:600px;background:#fff\"><tr><td style=\"padding:28px 28px 0\"><h1 style=\"margin:0 0 "
      "10px;font-size:26px;color:#111\">" +
      title + "</h1><p style=\"margin:0;font-size:16px;line-height:1.55;color:#444\">" + escape_html(intro) +
      "</p></td></tr>";
  for (const NewsletterSection& section : sections) {
    page += "<tr><td style=\"padding:24px 28px 0\">";
    if (!section.heading.empty())
      page += "<h2 style=\"margin:0 0 8px;font-size:20px;color:#1a1a1a\">" + escape_html(section.heading) + "</h2>";
    // The width of 544 is the 600 of the table less 28 of padding on both sides.
    // kNewsletterPictureBox, 1088, is twice that.
    if (section.picture)
      page += "<img src=\"" + escape_html(*section.picture) +
              "\" alt=\"\" width=\"544\" style=\"display:block;width:100%;height:auto;border-radius:8px;margin:0 0 12px\">";
    append_paragraphs(page, section.text);
    if (section.link_label && section.link_url)
      page += "<p style=\"margin:0 0 4px\"><a href=\"" + escape_html(*section.link_url) +
              "\" style=\"display:inline-block;background:" + std::string(accent) +
              ";color:#fff;text-decoration:none;padding:12px 22px;border-radius:6px;font-weight:bold\">" +
              escape_html(*section.link_label) + "</a></p>";
    page += "</td></tr>";
  }
  page += "<tr><td style=\"padding:28px;font-size:12px;color:#888\">" + escape_html(footer) +
          "</td></tr></table></td></tr></table></body></html>";
  return page;
}

// Texts go in unescaped, since this form is not markup. A link line has no newline of its own: the
// one that opens the next section or the footer ends it.
std::string render_newsletter_text(std::string_view subject, std::string_view intro,
                                   const std::vector<NewsletterSection>& sections, std::string_view footer) {
  std::string text = std::string(subject) + "\n\n" + std::string(intro) + "\n";
  for (const NewsletterSection& section : sections) {
    text += "\n" + section.heading + "\n" + section.text + "\n";
    if (section.link_label && section.link_url) text += *section.link_label + ": " + *section.link_url;
  }
  text += "\n" + std::string(footer) + "\n";
  return text;
}

}  // namespace velmar::media
