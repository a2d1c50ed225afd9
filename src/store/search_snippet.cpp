#include "store/search_snippet.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>

#include "store/sqlite.h"

namespace velmar::store {

namespace {

// FTS5 keeps at most this many bytes of a token, in the index as in a query.
constexpr size_t kMaxTokenBytes = 32768;

struct Token {
  int start = 0, end = 0;       // its bytes in the text
  size_t folded = 0, size = 0;  // its folded form in the scratch buffer
};

struct Instance {
  size_t phrase = 0;
  int offset = 0;  // the token its first term stands on
};

struct Phrase {
  std::vector<std::string> terms;
  bool prefix = false;
};

template <typename Each>
int on_token(void* context, int flags, const char* token, int size, int start, int end) {
  try {
    (*static_cast<Each*>(context))(flags, std::string_view(token, static_cast<size_t>(size)), start, end);
    return SQLITE_OK;
  } catch (const std::exception&) {
    return SQLITE_NOMEM;  // nothing may unwind through SQLite's frames
  }
}

}  // namespace

struct MessageSnippets::Impl {
  fts5_tokenizer methods{};
  Fts5Tokenizer* tokenizer = nullptr;
  std::vector<Phrase> phrases;
  // Scratch of one snippet, kept for the next.
  std::vector<Token> tokens;
  std::string folded;
  std::vector<Instance> instances;
  std::vector<int> sentences;
  std::vector<unsigned char> seen;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (tokenizer) methods.xDelete(tokenizer);
  }

  template <typename Each>
  bool tokenize(int flags, std::string_view text, Each& each) {
    if (text.empty()) return true;
    if (text.size() > static_cast<size_t>(INT_MAX)) return false;
    return methods.xTokenize(tokenizer, &each, flags, text.data(), static_cast<int>(text.size()),
                             &on_token<Each>) == SQLITE_OK;
  }

  bool phrase_at(const Phrase& phrase, size_t position) const {
    if (phrase.terms.empty() || position + phrase.terms.size() > tokens.size()) return false;
    for (size_t k = 0; k < phrase.terms.size(); ++k) {
      const Token& token = tokens[position + k];
      const std::string& term = phrase.terms[k];
      const bool prefix = phrase.prefix && k + 1 == phrase.terms.size();
      // Most tokens differ in their length or first byte.
      if (prefix ? token.size < term.size() : token.size != term.size()) return false;
      if (term.empty()) continue;
      const char* word = folded.data() + token.folded;
      if (word[0] != term[0] || std::memcmp(word, term.data(), term.size()) != 0) return false;
    }
    return true;
  }

  int phrase_size(size_t phrase) const { return static_cast<int>(phrases[phrase].terms.size()); }

  // The score of the window of `length` tokens from `from`: 1000 for each
  // phrase's first instance in it, 1 for each further one; with `adjusted`,
  // where the window is moved to centre its instances.
  int64_t score(int from, int length, int* adjusted) {
    std::fill(seen.begin(), seen.end(), 0);
    const int64_t end = static_cast<int64_t>(from) + length;
    int64_t total = 0;
    int first = -1, last = 0;
    for (const Instance& instance : instances) {
      if (instance.offset < from || instance.offset >= end) continue;
      total += seen[instance.phrase] ? 1 : 1000;
      seen[instance.phrase] = 1;
      if (first < 0) first = instance.offset;
      last = instance.offset + phrase_size(instance.phrase);
    }
    if (adjusted) {
      int64_t start = first - (length - (last - first)) / 2;
      if (start + length > static_cast<int64_t>(tokens.size())) start = static_cast<int64_t>(tokens.size()) - length;
      if (start < 0) start = 0;
      *adjusted = static_cast<int>(start);
    }
    return total;
  }
};

MessageSnippets::MessageSnippets(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MessageSnippets::MessageSnippets(MessageSnippets&&) noexcept = default;
MessageSnippets& MessageSnippets::operator=(MessageSnippets&&) noexcept = default;
MessageSnippets::~MessageSnippets() = default;

Result<MessageSnippets> MessageSnippets::create(Connection& connection) {
  fts5_api* api = nullptr;
  {
    VELMAR_TRY(statement, connection.prepare("SELECT fts5(?1)"));
    if (sqlite3_bind_pointer(statement->raw(), 1, &api, "fts5_api_ptr", nullptr) != SQLITE_OK)
      return store_failure();
    VELMAR_TRY_VOID(statement->step());
  }
  if (!api || api->iVersion < 2) return store_failure();
  auto impl = std::make_unique<Impl>();
  void* context = nullptr;
  if (api->xFindTokenizer(api, "unicode61", &context, &impl->methods) != SQLITE_OK) return store_failure();
  // The index's own options (its CREATE VIRTUAL TABLE).
  const char* options[] = {"remove_diacritics", "2"};
  if (impl->methods.xCreate(context, options, 2, &impl->tokenizer) != SQLITE_OK) {
    impl->tokenizer = nullptr;
    return store_failure();
  }
  return MessageSnippets(std::move(impl));
}

Result<void> MessageSnippets::set_query(const std::vector<std::string>& words, bool last_is_prefix) {
  Impl& s = *impl_;
  s.phrases.clear();
  for (size_t i = 0; i < words.size(); ++i) {
    Phrase phrase;
    phrase.prefix = last_is_prefix && i + 1 == words.size();
    // The tokenizer makes no colocated tokens (synonyms); one would only
    // widen the term before it.
    auto each = [&phrase](int flags, std::string_view token, int, int) {
      if (!(flags & FTS5_TOKEN_COLOCATED)) phrase.terms.emplace_back(token.substr(0, kMaxTokenBytes));
    };
    if (!s.tokenize(FTS5_TOKENIZE_QUERY | (phrase.prefix ? FTS5_TOKENIZE_PREFIX : 0), words[i], each))
      return store_failure();
    s.phrases.push_back(std::move(phrase));
  }
  s.seen.assign(s.phrases.size(), 0);
  return {};
}

Result<std::optional<std::string>> MessageSnippets::snippet(std::string_view text, const SnippetMarks& marks) {
  Impl& s = *impl_;
  s.tokens.clear();
  s.folded.clear();
  auto each = [&s](int flags, std::string_view token, int start, int end) {
    if (flags & FTS5_TOKEN_COLOCATED) return;
    token = token.substr(0, kMaxTokenBytes);
    s.tokens.push_back(Token{start, end, s.folded.size(), token.size()});
    s.folded.append(token);
  };
  if (!s.tokenize(FTS5_TOKENIZE_DOCUMENT, text, each)) return store_failure();
  const int count = static_cast<int>(s.tokens.size());

  // Every instance of every phrase, by position and then phrase, as FTS5
  // lists them; a phrase without one means the row does not match.
  s.instances.clear();
  std::fill(s.seen.begin(), s.seen.end(), 0);
  for (size_t position = 0; position < s.tokens.size(); ++position)
    for (size_t phrase = 0; phrase < s.phrases.size(); ++phrase)
      if (s.phrase_at(s.phrases[phrase], position)) {
        s.instances.push_back(Instance{phrase, static_cast<int>(position)});
        s.seen[phrase] = 1;
      }
  if (s.phrases.empty() || std::find(s.seen.begin(), s.seen.end(), 0) != s.seen.end()) return std::nullopt;

  // The first token of each sentence: the text's first, and each one after
  // white space that follows a full stop or a colon. They count only when
  // the text is longer than a window.
  const int length = marks.tokens;
  s.sentences.clear();
  for (int position = 0; count > length && position < count; ++position) {
    if (position == 0) {
      s.sentences.push_back(0);
      continue;
    }
    const int start = s.tokens[static_cast<size_t>(position)].start;
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = text[static_cast<size_t>(i)];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    if (i != start - 1 && (c == '.' || c == ':')) s.sentences.push_back(position);
  }

  // The best window: around an instance, or from the start of its sentence
  // (a little preferred, the text's start a little more).
  int64_t best_score = 0;
  int best_start = 0;
  for (const Instance& instance : s.instances) {
    const int at = instance.offset;
    int adjusted = 0;
    int64_t score = s.score(at, length, &adjusted);
    if (score > best_score) {
      best_score = score;
      best_start = adjusted;
    }
    if (!s.sentences.empty() && count > length) {
      size_t j = 0;
      while (j + 1 < s.sentences.size() && s.sentences[j + 1] <= at) ++j;
      const int sentence = s.sentences[j];
      if (sentence < at) {
        score = s.score(sentence, length, nullptr) + (sentence == 0 ? 120 : 100);
        if (score > best_score) {
          best_score = score;
          best_start = sentence;
        }
      }
    }
  }

  // The window's text, overlapping instances marked as one. A piece is cut
  // at a NUL byte, as SQLite's printing of it is.
  std::string out;
  out.reserve(std::min(text.size(), static_cast<size_t>(1024)) + 16);
  auto append = [&out](const char* bytes, size_t size) { out.append(bytes, strnlen(bytes, size)); };
  auto append_mark = [&append](std::string_view mark) { append(mark.data(), mark.size()); };
  auto append_text = [&](size_t from, size_t to) {
    if (to > from) append(text.data() + from, to - from);
  };
  size_t next_instance = 0;
  int match_start = -1, match_end = -1;
  auto next_match = [&] {
    match_start = match_end = -1;
    for (; next_instance < s.instances.size(); ++next_instance) {
      const Instance& instance = s.instances[next_instance];
      const int end = instance.offset - 1 + s.phrase_size(instance.phrase);
      if (match_start < 0) {
        match_start = instance.offset;
        match_end = end;
      } else if (instance.offset <= match_end) {
        match_end = std::max(match_end, end);
      } else {
        break;
      }
    }
  };
  next_match();
  const int range_start = best_start, range_end = best_start + length - 1;
  if (best_start > 0) append_mark(marks.ellipsis);
  while (match_start >= 0 && match_start < best_start) next_match();
  size_t offset = 0;
  for (int position = 0; position < count; ++position) {
    const Token& token = s.tokens[static_cast<size_t>(position)];
    const auto start = static_cast<size_t>(token.start), end = static_cast<size_t>(token.end);
    if (range_end > 0) {
      if (position > range_end) break;
      if (position < range_start) continue;
      if (range_start && position == range_start) offset = start;
    }
    if (position == match_start) {
      append_text(offset, start);
      append_mark(marks.open);
      offset = start;
    }
    if (position == match_end) {
      if (range_end && match_start < range_start) append_mark(marks.open);
      append_text(offset, end);
      append_mark(marks.close);
      offset = end;
      next_match();
    }
    if (range_end > 0 && position == range_end) {
      append_text(offset, end);
      offset = end;
      if (position >= match_start && position < match_end) append_mark(marks.close);
    }
  }
  if (range_end >= count - 1)
    append_text(offset, text.size());
  else
    append_mark(marks.ellipsis);
  return std::optional<std::string>(std::move(out));
}

}  // namespace velmar::store
