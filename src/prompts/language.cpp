/*
 * Guesses the language of a text by scoring it against nine languages, and picks out the messages
 * on a conversation's current branch. Detection lowers the text, blanks out quoted passages,
 * splits the rest into distinct words and gives a language one point per known word plus one per
 * telling letter; the winner needs a minimum score and a lead. Two task functions choose which
 * text is scored: `languageText`, the prompt or earlier user messages. The word sets are built
 * once and shared; otherwise no state is kept between calls.
 */
#include "prompts/language.h"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "prompts/task_text.h"
#include "prompts/text_util.h"

namespace velmar::prompts {
namespace {

// Common words of each language, as stored (repeats are harmless: distinct
// words of the text are counted).
constexpr std::string_view kCzechWords[] = {"je", "se", "na", "že", "v", "pro", "do", "mi", "mě", "jako", "který", "jeho", "jsou", "nebo", "když", "podle", "napiš", "udělej", "vytvoř", "prosím", "kolik", "jaký", "jaká", "tento", "tuto", "ze", "až", "jak", "co", "kde", "kdy", "a", "s", "o", "najdi", "zjisti", "otevři", "přidej", "smaž", "ulož", "přelož", "zkontroluj", "mám", "můžeš", "chci", "potřebuji", "jsem", "bude", "byl", "už", "také", "ale", "aby", "z", "jen", "nic", "dvě", "tři", "tří", "zkrať", "shrň", "odpověz", "tu", "bodů", "věty", "textem", "podstatné", "děkuji", "díky", "za", "informaci", "informace", "dík", "dobře", "teď", "taky", "něco", "všechno", "to", "ten", "ta", "dobry", "dobre", "dame", "dej", "zase", "jo", "taky", "ted", "tady", "tam", "neni", "jsme", "mame", "mate", "muzes", "muzeme", "udelej", "napis", "prosim", "diky", "dekuji", "takze", "jeste", "tak", "uz", "bylo", "byla", "chces", "potrebuju", "potrebuji", "nejak", "neco", "nejaky", "vsechno", "rekni", "pojd", "pojdme", "musime", "budeme", "jsi", "ty", "mne", "nas", "vas", "jestli"};
// Entries in these lists must be lower case and hold only letters, because the text is lowered and
// split at every other character before the lookup.
constexpr std::string_view kEnglishWords[] = {"the", "is", "and", "to", "of", "a", "you", "your", "for", "we", "this", "with", "are", "their", "what", "how", "please", "write", "make", "create", "by", "in", "my", "it", "that", "from", "when", "where", "which", "open", "find", "search", "check", "convert", "save", "tell", "me", "an", "can", "should", "do", "does", "there", "into", "as", "all", "file", "files", "columns", "rows", "each", "list", "summarize", "translate", "rename", "add", "new", "using"};
// Spellings without diacritics stand beside the proper ones ("fur" and "fuer" with "für"), so text
// typed without them still scores.
constexpr std::string_view kGermanWords[] = {"fuer", "ueber", "oeffne", "koennen", "kannst", "moechte", "muss", "fur", "uber", "schreib", "gib", "zeig", "mach", "bitte", "danke", "heute", "morgen", "jetzt", "noch", "schon", "nur", "sehr", "der", "die", "das", "und", "ist", "nicht", "sie", "wir", "mit", "für", "ihre", "seine", "ein", "eine", "einen", "sich", "um", "auf", "bitte", "wie", "zu", "den", "dem", "wann", "was", "wo", "im", "jedes", "jahr", "statt", "suche", "erstelle", "schreibe", "welche", "welcher", "ich", "es", "zum", "zur", "bei", "von", "über", "öffne", "fasse", "nenne", "führe", "aus", "kann", "soll", "hat", "wird", "auch", "oder", "aber", "dass"};
// A word may stand in several lists and then gives each of them a point: "sie" counts for both
// Polish and German, so by itself it cannot put one ahead of the other.
constexpr std::string_view kPolishWords[] = {"sie", "ze", "prosze", "moze", "mozesz", "mozna", "zrob", "pokaz", "znajdz", "sprawdz", "utworz", "otworz", "dziekuje", "jestes", "jestem", "sa", "byc", "takze", "jesli", "moj", "moja", "ktory", "ktora", "ktore", "wszystko", "teraz", "tylko", "bardzo", "juz", "jeszcze", "tez", "tak", "dobrze", "chce", "mam", "trzeba", "dzisiaj", "zdjecie", "przetlumacz", "podsumuj", "jest", "się", "nie", "że", "dla", "pan", "pani", "który", "oraz", "za", "jak", "czy", "proszę", "napisz", "o", "do", "z", "w", "na", "ile", "jaki", "jaka", "utwórz", "otwórz", "wyszukaj", "mi", "stwórz", "sprawdź", "co", "gdzie", "kiedy", "jaką", "są", "być", "może", "także", "lub", "ale", "aby", "wypisz", "wszystkie", "wszystko", "zrób", "przygotuj", "znajdź", "pokaż", "jakie", "które", "jeśli", "mój", "moje", "nasz", "nasze", "napisem", "plik", "pliku", "zapisz", "folderze", "zdjęcie", "obrazek", "obraz", "podsumuj", "przetłumacz", "popraw"};
constexpr std::string_view kFrenchWords[] = {"ecris", "redige", "reponds", "tres", "deja", "etre", "ca", "voila", "peux", "pouvez", "veux", "voudrais", "merci", "aussi", "comme", "ici", "maintenant", "fais", "faire", "trouve", "verifie", "resume", "le", "la", "les", "est", "et", "de", "des", "vous", "pour", "que", "une", "un", "votre", "nous", "sa", "son", "à", "en", "du", "aura", "car", "écris", "combien", "ouvre", "dis", "moi", "cherche", "traduis", "rédige", "quel", "quelle", "sur", "donne", "il", "elle", "je", "ce", "dans", "avec", "pas", "mais", "ou"};
constexpr std::string_view kSpanishWords[] = {"cuanto", "donde", "como", "tambien", "esta", "aqui", "ademas", "despues", "manana", "ahora", "hazme", "puedes", "podrias", "quiero", "dame", "pagina", "busca", "el", "la", "los", "es", "y", "de", "que", "su", "para", "una", "un", "por", "con", "nos", "se", "porque", "escribe", "cuánto", "llega", "resume", "en", "busca", "cuál", "dónde", "cómo", "qué", "del", "al", "pero", "o", "como", "este", "esta", "las", "lo", "hay", "dime", "abre", "encuentra", "muestra", "traduce", "revisa", "añade", "guarda", "puedes", "quiero", "necesito", "también", "está", "archivo", "archivos", "carpeta", "tres", "puntos", "frases", "gracias", "hola"};
constexpr std::string_view kItalianWords[] = {"perche", "puo", "piu", "gia", "cosi", "pero", "questo", "adesso", "domani", "oggi", "fai", "scrivimi", "mandami", "il", "di", "che", "è", "per", "non", "un", "una", "sono", "con", "del", "della", "dei", "delle", "nel", "nella", "alla", "allo", "sul", "questo", "questa", "gli", "lo", "le", "i", "e", "mi", "ti", "ci", "scrivi", "crea", "apri", "cerca", "trova", "quanti", "quanto", "quale", "quali", "dove", "quando", "perché", "puoi", "voglio", "vorrei", "fammi", "dimmi", "riassumi", "traduci", "controlla", "aggiungi", "salva", "elenca", "mostra", "prepara", "ho", "ha", "anche", "ma", "tutti", "tutte", "ogni", "pagina", "cartella", "punti", "frasi", "tre", "due", "sito", "grazie"};
constexpr std::string_view kDutchWords[] = {"de", "het", "een", "en", "van", "is", "niet", "dat", "die", "ik", "je", "jij", "u", "we", "wij", "voor", "met", "op", "te", "naar", "uit", "maak", "schrijf", "zoek", "open", "vind", "hoeveel", "welke", "waar", "wanneer", "hoe", "wat", "kun", "kunt", "wil", "graag", "alsjeblieft", "bestand", "bestanden", "ook", "maar", "of", "als", "dit", "deze", "zijn", "heb", "heeft", "wordt", "alle", "nieuwe", "controleer", "vertaal", "vat", "samen", "voeg", "toe", "sla", "pagina", "map", "mijn", "onze", "lijst", "geef", "noem", "drie", "twee", "punten", "zinnen", "bedankt"};
constexpr std::string_view kPortugueseWords[] = {"voce", "nao", "tambem", "esta", "pagina", "tres", "ja", "entao", "sao", "obrigada", "agora", "amanha", "hoje", "faz", "faca", "o", "a", "os", "as", "de", "que", "é", "não", "um", "uma", "para", "com", "por", "em", "do", "da", "dos", "das", "no", "na", "nos", "nas", "ao", "você", "seu", "sua", "meu", "minha", "isso", "este", "esta", "escreva", "crie", "abra", "procure", "encontre", "quanto", "quantos", "qual", "quais", "onde", "quando", "como", "pode", "quero", "preciso", "faça", "resuma", "traduza", "verifique", "adicione", "salve", "liste", "mostre", "também", "mas", "ou", "se", "arquivo", "arquivos", "pasta", "página", "todos", "todas", "cada", "três", "dois", "pontos", "frases", "obrigado"};

// Refers to one of the arrays above, which differ in length; it owns nothing.
struct LanguageWords {
  std::string_view name;
  const std::string_view* words;
  size_t count;
};

// The order breaks ties between equal scores.
constexpr std::array<LanguageWords, 9> kLanguages = {{
    {"Czech", kCzechWords, std::size(kCzechWords)},
    {"English", kEnglishWords, std::size(kEnglishWords)},
    {"German", kGermanWords, std::size(kGermanWords)},
    {"Polish", kPolishWords, std::size(kPolishWords)},
    {"French", kFrenchWords, std::size(kFrenchWords)},
    {"Spanish", kSpanishWords, std::size(kSpanishWords)},
    {"Italian", kItalianWords, std::size(kItalianWords)},
    {"Dutch", kDutchWords, std::size(kDutchWords)},
    {"Portuguese", kPortugueseWords, std::size(kPortugueseWords)},
}};

// The letters are UTF-32 so that each is a single element and can be found by comparing whole
// characters.
struct Diacritics {
  std::string_view name;
  std::u32string_view letters;
};

// English and Dutch have no row and score by words alone. The names must match those in
// `kLanguages`, since the points are assigned by name. No letter stands in two rows, so a hit
// favours one language.
constexpr std::array<Diacritics, 7> kDiacritics = {{
    {"Czech", U"ěřůčšž"},
    {"German", U"äöüß"},
    {"Polish", U"ąęłśźżń"},
    {"French", U"ëîûœ"},
    {"Spanish", U"ñ¿¡"},
    {"Portuguese", U"ãõ"},
    {"Italian", U"ìò"},
}};

// Counted in characters, not bytes; quoted passages and separators use it up too.
constexpr size_t kReadLimit = 600;
// Applies to letters outside quotation marks, so "ok" before a long quoted passage is still too
// short to judge.
constexpr size_t kMinLetters = 5;
// The leader needs this much evidence, and more than the runner-up.
constexpr size_t kMinScore = 2;

// Set i belongs to `kLanguages[i]`, and the scoring relies on that shared index. The static is
// initialised once, at the first call, even with several threads. Its views point into the
// constant arrays and so stay valid.
const std::vector<std::unordered_set<std::string_view>>& word_sets() {
  static const std::vector<std::unordered_set<std::string_view>> sets = [] {
    std::vector<std::unordered_set<std::string_view>> out;
    for (const LanguageWords& language : kLanguages) out.emplace_back(language.words, language.words + language.count);
    return out;
  }();
  return sets;
}

// ASCII is settled here and other characters go to `text::lower_char`. Without lowering, a
// capitalised word at the start of a sentence would miss its entry in the word lists.
char32_t lower_letter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  return text::lower_char(c);
}

}  // namespace

// Codes are compared exactly, so "CS" gives none.
std::optional<std::string> language_name_of_code(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNames = {{
      {"cs", "Czech"},
      {"en", "English"},
      {"de", "German"},
      {"es", "Spanish"},
      {"fr", "French"},
      {"it", "Italian"},
      {"nl", "Dutch"},
      {"pl", "Polish"},
      {"pt", "Portuguese"},
  }};
  for (const auto& [c, name] : kNames) {
    if (c == code) return std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> language_display_name(const nlohmann::json& task) {
  const std::string* code = text::member_string(task, "language");
  if (!code || code->size() != 2) return std::nullopt;
  return language_name_of_code(*code);
}

// For "Napiš mi to, prosím" all four words stand in the Czech list and š adds one, making 5.
// English gets 1 for "to", Polish and Italian 1 each for "mi", so Czech is returned.
std::optional<std::string> detect_language_of_text(std::string_view input) {
  // Letters outside quotation marks, lowered; everything else separates words.
  std::string lowered;
  std::vector<char32_t> letters;
  char32_t closing = 0;
  size_t pos = 0;
  for (size_t read = 0; read < kReadLimit && pos < input.size(); ++read) {
    char32_t c = text::next_char(input, pos);
    // This test comes first because “ both closes „ and opens a quotation of its own; checked
    // later, the end of „…“ would start a new one. A quotation that is not closed blanks out
    // everything up to the read limit.
    if (closing != 0) {
      if (c == closing) closing = 0;
      lowered += ' ';
      continue;
    }
    if (c == U'\u201E') {  // „ … “
      closing = U'\u201C';
      lowered += ' ';
      continue;
    }
    if (c == U'\u201C') {  // “ … ”
      closing = U'\u201D';
      lowered += ' ';
      continue;
    }
    if (text::is_letter(c)) {
      char32_t low = lower_letter(c);
      // `letters` keeps repeats for the diacritics score, while the set of words drops them.
      letters.push_back(low);
      text::append_utf8(lowered, low);
    } else {
      lowered += ' ';
    }
  }
  if (letters.size() < kMinLetters) return std::nullopt;

  std::set<std::string> words;
  size_t start = std::string::npos;
  // Runs one step past the last byte, so that a word reaching the end of the text is stored too.
  // Looking for a space byte by byte works because no byte of a multi-byte UTF-8 letter equals it.
  for (size_t i = 0; i <= lowered.size(); ++i) {
    bool separator = i == lowered.size() || lowered[i] == ' ';
    if (!separator && start == std::string::npos) start = i;
    if (separator && start != std::string::npos) {
      words.insert(lowered.substr(start, i - start));
      start = std::string::npos;
    }
  }

  std::array<size_t, kLanguages.size()> scores{};
  const auto& sets = word_sets();
  for (size_t i = 0; i < kLanguages.size(); ++i) {
    // Only distinct words count: "file file file" brings English a single point, which is below
    // `kMinScore`, so the result is none.
    for (const std::string& word : words) {
      if (sets[i].contains(word)) ++scores[i];
    }
  }
  // Here every occurrence counts. "příliš žluťoučký" holds no listed word, yet ř, š, ž and č bring
  // Czech 4 points.
  for (char32_t letter : letters) {
    for (const Diacritics& entry : kDiacritics) {
      if (entry.letters.find(letter) == std::u32string_view::npos) continue;
      for (size_t i = 0; i < kLanguages.size(); ++i) {
        if (kLanguages[i].name == entry.name) ++scores[i];
      }
    }
  }

  // Sorts indexes instead of the scores themselves, so the leader's index still leads to its name
  // in `kLanguages`.
  std::array<size_t, kLanguages.size()> order{};
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  size_t best = scores[order[0]];
  size_t second = scores[order[1]];
  // Equal leaders give none: "pagina tres" scores 2 for both Spanish and Portuguese, and neither
  // is returned.
  if (best < kMinScore || best == second) return std::nullopt;
  return std::string(kLanguages[order[0]].name);
}

std::optional<std::string> detect_text_language(const nlohmann::json& task) {
  // A `languageText` string settles the matter: if it is too short or unclear the answer is none,
  // and the prompt is not tried.
  if (const std::string* language_text = text::member_string(task, "languageText")) {
    return detect_language_of_text(*language_text);
  }
  return detect_language_of_text(request_prompt_text(task));
}

// Unlike `detect_text_language`, this does not turn to the prompt; without a `languageText` string
// it searches the chat history.
std::optional<std::string> request_language(const nlohmann::json& task) {
  if (const std::string* language_text = text::member_string(task, "languageText")) {
    return detect_language_of_text(*language_text);
  }
  const nlohmann::json* snapshot = text::member(task, "contextSnapshot");
  if (!snapshot || !snapshot->is_array()) return std::nullopt;
  // The newest user message speaks for the chat as it is now.
  for (auto it = snapshot->rbegin(); it != snapshot->rend(); ++it) {
    if (text::member_text(*it, "role") != "user") continue;
    const std::string* content = text::member_string(*it, "content");
    if (!content) continue;
    // A message that shows no language, such as "ok" with its two letters, passes the question on
    // to the next older user message.
    if (auto found = detect_language_of_text(*content)) return found;
  }
  return std::nullopt;
}

// With messages a, b and c, where b and c both have the parent a, and `currentNode` c, the walk
// collects c and a and the result is a, c. Message b lies on another branch and is left out.
std::vector<BranchMessage> active_branch_messages(const nlohmann::json& conversation) {
  std::vector<BranchMessage> out;
  const nlohmann::json* messages = text::member(conversation, "messages");
  if (!messages || !messages->is_array()) return out;
  auto reduce = [](const nlohmann::json& m) { return BranchMessage{text::member_text(m, "role"), text::member_text(m, "text")}; };

  // Holds pointers into `conversation`, which stay valid because nothing here changes it. If an id
  // is repeated, the first message keeps it, since `emplace` does not overwrite.
  std::unordered_map<std::string, const nlohmann::json*> by_id;
  for (const nlohmann::json& m : *messages) {
    if (const std::string* id = text::member_string(m, "id")) by_id.emplace(*id, &m);
  }
  const nlohmann::json* header = text::member(conversation, "header");
  const std::string* current = header ? text::member_string(*header, "currentNode") : nullptr;
  auto found = current ? by_id.find(*current) : by_id.end();
  if (found == by_id.end()) {
    for (const nlohmann::json& m : *messages) out.push_back(reduce(m));
    return out;
  }
  // Walk back to the root; a parent loop in damaged data ends the walk.
  std::unordered_set<const nlohmann::json*> seen;
  // `seen.insert` reports false for a message already visited, which stops the loop: if a and b
  // name each other as parent, each is collected once.
  for (const nlohmann::json* m = found->second; m && seen.insert(m).second;) {
    out.push_back(reduce(*m));
    const std::string* parent = text::member_string(*m, "parentId");
    // A parent that is missing or not among the messages ends the walk, so this message is taken
    // as the root.
    auto next = parent ? by_id.find(*parent) : by_id.end();
    m = next == by_id.end() ? nullptr : next->second;
  }
  // The walk ran from the current message to the root, so the order is turned round to put the
  // oldest first.
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace velmar::prompts
