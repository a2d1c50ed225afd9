/*
 * Turns a message kind and an interface language into a finished text about a team start. The
 * texts sit in a constant table with one row per language, and the enum value serves as the index
 * into a row, so the order of the enum and the order of the texts must stay the same. The one
 * public function picks the row, falls back to English, copies the text and fills in the
 * placeholders. It keeps no state between calls, so the language has to be passed in with every
 * call.
 */
#include "teams/messages.h"

#include <array>

#include "prompts/text_util.h"

namespace velmar::teams {
namespace {

// One language of the table. A new language means one more row and a larger row count in the type
// of kRows.
struct Row {
  // Compared as a whole with the language a caller passes, so it must be spelled exactly as the
  // interface setting spells it.
  std::string_view language;
  // The size matches the six values of TeamMessage. A new message needs a larger size here and a
  // text in the same place in every row: a row with too few texts still compiles, and the lookup
  // then gives an empty message for that language.
  std::array<std::string_view, 6> texts;
};

// In the order of TeamMessage.
constexpr std::array<Row, 9> kRows = {{
    {"en",
     {"A team is still working in this project. Wait for its result, or stop it in the bar of running tasks.",
      "Someone in this team is still working in another team. Wait for their result, or stop that team.",
      "{name} has no account chosen. Choose an account and a model for it in Agents, then start the team again.",
      "{name} is set to the account {alias}, which is not a connected Codex, Claude or ACP agent. Choose a connected "
      "account for it in Agents, then start the team again.",
      "{name} has no model chosen. Choose a model for it in Agents, then start the team again.",
      "unnamed"}},
    {"cs",
     {"Tým v tomto projektu ještě pracuje. Počkej na výsledek, nebo ho zastav v pruhu běžících úloh.",
      "Někdo z tohoto týmu ještě pracuje v jiném týmu. Počkej na jeho výsledek, nebo ten tým zastav.",
      "{name} nemá vybraný účet. Nastav mu v Agentech účet a model, pak tým spusť znovu.",
      "{name} má nastavený účet {alias}, který není připojený Codex, Claude ani agent přes ACP. Vyber mu v Agentech "
      "připojený účet, pak tým spusť znovu.",
      "{name} nemá vybraný model. Nastav mu v Agentech model, pak tým spusť znovu.",
      "bez názvu"}},
    {"de",
     {"In diesem Projekt arbeitet noch ein Team. Warten Sie auf sein Ergebnis oder halten Sie es in der Leiste der "
      "laufenden Aufgaben an.",
      "Jemand aus diesem Team arbeitet noch in einem anderen Team. Warten Sie auf sein Ergebnis oder halten Sie jenes "
      "Team an.",
      "{name} hat kein Konto. Wählen Sie unter Agenten ein Konto und ein Modell dafür und starten Sie das Team "
      "dann erneut.",
      "{name} nutzt das Konto {alias}, das kein verbundenes Codex-, Claude- oder ACP-Konto ist. Wählen Sie unter "
      "Agenten ein verbundenes Konto und starten Sie das Team dann erneut.",
      "{name} hat kein Modell. Wählen Sie unter Agenten eines und starten Sie das Team dann erneut.",
      "ohne Namen"}},
    {"es",
     {"Un equipo sigue trabajando en este proyecto. Espere su resultado o deténgalo en la barra de tareas en curso.",
      "Alguien de este equipo sigue trabajando en otro equipo. Espere su resultado o detenga ese equipo.",
      "{name} no tiene una cuenta elegida. Elija una cuenta y un modelo en Agentes y vuelva a iniciar el equipo.",
      "{name} usa la cuenta {alias}, que no es una cuenta conectada de Codex, Claude o un agente ACP. Elija una cuenta "
      "conectada en Agentes y vuelva a iniciar el equipo.",
      "{name} no tiene un modelo elegido. Elija uno en Agentes y vuelva a iniciar el equipo.",
      "sin nombre"}},
    {"fr",
     {"Une équipe travaille encore dans ce projet. Attendez son résultat ou arrêtez-la dans la barre des tâches en "
      "cours.",
      "Un membre de cette équipe travaille encore dans une autre équipe. Attendez son résultat ou arrêtez cette équipe.",
      "{name} n’a pas de compte choisi. Choisissez-lui un compte et un modèle dans Agents, puis relancez "
      "l’équipe.",
      "{name} utilise le compte {alias}, qui n’est pas un compte Codex, Claude ou agent ACP connecté. Choisissez-lui un "
      "compte connecté dans Agents, puis relancez l’équipe.",
      "{name} n’a pas de modèle choisi. Choisissez-en un dans Agents, puis relancez l’équipe.",
      "sans nom"}},
    {"it",
     {"Un team sta ancora lavorando in questo progetto. Attendi il suo risultato o fermalo nella barra delle attività "
      "in corso.",
      "Qualcuno di questo team sta ancora lavorando in un altro team. Attendi il suo risultato o ferma quel team.",
      "{name} non ha un account scelto. Scegli un account e un modello in Agenti, poi avvia di nuovo il team.",
      "{name} usa l’account {alias}, che non è un account Codex, Claude o agente ACP collegato. Scegli un account "
      "collegato in Agenti, poi avvia di nuovo il team.",
      "{name} non ha un modello scelto. Scegline uno in Agenti, poi avvia di nuovo il team.",
      "senza nome"}},
    {"nl",
     {"Er werkt nog een team in dit project. Wacht op het resultaat of stop het in de balk met lopende taken.",
      "Iemand van dit team werkt nog in een ander team. Wacht op het resultaat of stop dat team.",
      "{name} heeft geen account gekozen. Kies onder Agents een account en een model en start het team opnieuw.",
      "{name} gebruikt het account {alias}, dat geen verbonden Codex-, Claude- of ACP-account is. Kies onder Agents "
      "een verbonden account en start het team opnieuw.",
      "{name} heeft geen model gekozen. Kies er onder Agents een en start het team opnieuw.",
      "zonder naam"}},
    {"pl",
     {"W tym projekcie wciąż pracuje zespół. Poczekaj na jego wynik albo zatrzymaj go na pasku trwających zadań.",
      "Ktoś z tego zespołu wciąż pracuje w innym zespole. Poczekaj na jego wynik albo zatrzymaj tamten zespół.",
      "{name} nie ma wybranego konta. Wybierz konto i model w zakładce Agenci, a potem uruchom zespół ponownie.",
      "{name} ma ustawione konto {alias}, które nie jest połączonym kontem Codex, Claude ani agenta ACP. Wybierz "
      "połączone konto w zakładce Agenci, a potem uruchom zespół ponownie.",
      "{name} nie ma wybranego modelu. Wybierz model w zakładce Agenci, a potem uruchom zespół ponownie.",
      "bez nazwy"}},
    {"pt",
     {"Uma equipa ainda está a trabalhar neste projeto. Aguarde o resultado ou pare-a na barra de tarefas em curso.",
      "Alguém desta equipa ainda está a trabalhar noutra equipa. Aguarde o resultado ou pare essa equipa.",
      "{name} não tem uma conta escolhida. Escolha uma conta e um modelo em Agentes e inicie a equipa de novo.",
      "{name} usa a conta {alias}, que não é uma conta Codex, Claude ou agente ACP ligada. Escolha uma conta ligada em "
      "Agentes e inicie a equipa de novo.",
      "{name} não tem um modelo escolhido. Escolha um em Agentes e inicie a equipa de novo.",
      "sem nome"}},
}};

}  // namespace

// Texts without placeholders ignore the name and alias, which is why both may be left out for
// them. The no_account and no_model texts use the name, and account_not_connected uses both. The
// unnamed text is a plain word that callers can pass on as the alias of another message.
std::string team_message(std::string_view language, TeamMessage message, std::string_view name,
                         std::string_view alias) {
  // The English row must stay first, since it is the answer for a language that the table lacks.
  // Starting from it means the pointer is valid whatever the loop finds.
  const Row* row = &kRows[0];
  // The match is exact: "de" finds the German row, while "de-AT" finds none and leaves the English
  // one in place. The loop does not stop at a match, so the codes in the table have to be
  // distinct; with two equal ones the later row would win.
  for (const Row& r : kRows)
    if (r.language == language) row = &r;
  // The table holds views of literals, so the text is copied into a string that the replacements
  // can work on. The enum value goes in as the index without further mapping:
  // account_not_connected is 3 and picks the fourth text of the row.
  std::string text(row->texts[static_cast<size_t>(message)]);
  // The alias first: a name that holds "{alias}" stays as it is.
  text = prompts::text::replace_all(std::move(text), "{alias}", alias);
  // With the name "Ada" and the alias "main", the English account_not_connected text now begins
  // "Ada is set to the account main".
  return prompts::text::replace_all(std::move(text), "{name}", name);
}

}  // namespace velmar::teams
