import { fillSlots, language, type LanguageCode } from './index';

// The chat import's list of chosen files and its per-chat destinations, in
// the nine interface languages.
const en = {
  analysing: 'Looking at the files: {done} of {total}',
  filesChosen: '{count, plural, one {# file chosen} other {# files chosen}}',
  useFile: 'Import this file',
  showMore: 'Show {count} more',
  sessionsFound: '{count, plural, one {# agent-program session found} other {# agent-program sessions found}}',
  imported: 'Imported',
  perChat: 'Project of each chat',
  perChatHint: 'A chat without its own choice goes to the project chosen below.',
  asWhole: 'As for the whole import',
  chatProject: 'Project of “{title}”',
  previous: 'Previous',
  next: 'Next',
  page: '{from}–{to} of {total}',
  destinationsGone: '{count, plural, one {# chat went to the import’s project: the project chosen for it had been deleted.} other {# chats went to the import’s project: the projects chosen for them had been deleted.}}',
};

type ImportTexts = Record<keyof typeof en, string>;

const cs: ImportTexts = {
  analysing: 'Procházím soubory: {done} z {total}',
  filesChosen: '{count, plural, one {Vybrán # soubor} few {Vybrány # soubory} other {Vybráno # souborů}}',
  useFile: 'Importovat tento soubor',
  showMore: 'Zobrazit dalších {count}',
  sessionsFound: '{count, plural, one {Nalezena # relace agentního programu} few {Nalezeny # relace agentního programu} other {Nalezeno # relací agentního programu}}',
  imported: 'Importováno',
  perChat: 'Projekt každého chatu',
  perChatHint: 'Chat bez vlastní volby půjde do projektu zvoleného níže.',
  asWhole: 'Jako celý import',
  chatProject: 'Projekt chatu „{title}“',
  previous: 'Předchozí',
  next: 'Další',
  page: '{from}–{to} z {total}',
  destinationsGone: '{count, plural, one {# chat šel do projektu importu: projekt zvolený pro něj byl smazán.} few {# chaty šly do projektu importu: projekty zvolené pro ně byly smazány.} other {# chatů šlo do projektu importu: projekty zvolené pro ně byly smazány.}}',
};

const de: ImportTexts = {
  analysing: 'Dateien werden angesehen: {done} von {total}',
  filesChosen: '{count, plural, one {# Datei gewählt} other {# Dateien gewählt}}',
  useFile: 'Diese Datei importieren',
  showMore: '{count} weitere zeigen',
  sessionsFound: '{count, plural, one {# Sitzung eines Agentenprogramms gefunden} other {# Sitzungen von Agentenprogrammen gefunden}}',
  imported: 'Importiert',
  perChat: 'Projekt jedes Chats',
  perChatHint: 'Ein Chat ohne eigene Wahl kommt in das unten gewählte Projekt.',
  asWhole: 'Wie der ganze Import',
  chatProject: 'Projekt von „{title}“',
  previous: 'Zurück',
  next: 'Weiter',
  page: '{from}–{to} von {total}',
  destinationsGone: '{count, plural, one {# Chat kam in das Projekt des Imports: Das für ihn gewählte Projekt war gelöscht.} other {# Chats kamen in das Projekt des Imports: Die für sie gewählten Projekte waren gelöscht.}}',
};

const es: ImportTexts = {
  analysing: 'Revisando los archivos: {done} de {total}',
  filesChosen: '{count, plural, one {# archivo elegido} other {# archivos elegidos}}',
  useFile: 'Importar este archivo',
  showMore: 'Mostrar {count} más',
  sessionsFound: '{count, plural, one {# sesión de programa de agente encontrada} other {# sesiones de programas de agente encontradas}}',
  imported: 'Importado',
  perChat: 'Proyecto de cada chat',
  perChatHint: 'Un chat sin elección propia va al proyecto elegido abajo.',
  asWhole: 'Como toda la importación',
  chatProject: 'Proyecto de «{title}»',
  previous: 'Anterior',
  next: 'Siguiente',
  page: '{from}–{to} de {total}',
  destinationsGone: '{count, plural, one {# chat fue al proyecto de la importación: el proyecto elegido para él se había eliminado.} other {# chats fueron al proyecto de la importación: los proyectos elegidos para ellos se habían eliminado.}}',
};

const fr: ImportTexts = {
  analysing: 'Examen des fichiers : {done} sur {total}',
  filesChosen: '{count, plural, one {# fichier choisi} other {# fichiers choisis}}',
  useFile: 'Importer ce fichier',
  showMore: 'Afficher {count} de plus',
  sessionsFound: '{count, plural, one {# session de programme d’agent trouvée} other {# sessions de programmes d’agent trouvées}}',
  imported: 'Importé',
  perChat: 'Projet de chaque conversation',
  perChatHint: 'Une conversation sans choix propre va dans le projet choisi plus bas.',
  asWhole: 'Comme toute l’importation',
  chatProject: 'Projet de « {title} »',
  previous: 'Précédent',
  next: 'Suivant',
  page: '{from}–{to} sur {total}',
  destinationsGone: '{count, plural, one {# conversation est allée dans le projet de l’importation : le projet choisi pour elle avait été supprimé.} other {# conversations sont allées dans le projet de l’importation : les projets choisis pour elles avaient été supprimés.}}',
};

const it: ImportTexts = {
  analysing: 'Esame dei file: {done} di {total}',
  filesChosen: '{count, plural, one {# file scelto} other {# file scelti}}',
  useFile: 'Importa questo file',
  showMore: 'Mostra altri {count}',
  sessionsFound: '{count, plural, one {# sessione di programma agente trovata} other {# sessioni di programmi agente trovate}}',
  imported: 'Importato',
  perChat: 'Progetto di ogni chat',
  perChatHint: 'Una chat senza una scelta propria va nel progetto scelto sotto.',
  asWhole: "Come l'intera importazione",
  chatProject: 'Progetto di «{title}»',
  previous: 'Precedente',
  next: 'Successivo',
  page: '{from}–{to} di {total}',
  destinationsGone: "{count, plural, one {# chat è andata nel progetto dell'importazione: il progetto scelto per lei era stato eliminato.} other {# chat sono andate nel progetto dell'importazione: i progetti scelti per loro erano stati eliminati.}}",
};

const nl: ImportTexts = {
  analysing: 'Bestanden bekijken: {done} van {total}',
  filesChosen: '{count, plural, one {# bestand gekozen} other {# bestanden gekozen}}',
  useFile: 'Dit bestand importeren',
  showMore: 'Nog {count} tonen',
  sessionsFound: '{count, plural, one {# sessie van een agentprogramma gevonden} other {# sessies van agentprogramma’s gevonden}}',
  imported: 'Geïmporteerd',
  perChat: 'Project van elke chat',
  perChatHint: 'Een chat zonder eigen keuze gaat naar het project dat hieronder is gekozen.',
  asWhole: 'Zoals de hele import',
  chatProject: 'Project van ‘{title}’',
  previous: 'Vorige',
  next: 'Volgende',
  page: '{from}–{to} van {total}',
  destinationsGone: '{count, plural, one {# chat ging naar het project van de import: het project dat ervoor gekozen was, is verwijderd.} other {# chats gingen naar het project van de import: de projecten die ervoor gekozen waren, zijn verwijderd.}}',
};

const pl: ImportTexts = {
  analysing: 'Przeglądanie plików: {done} z {total}',
  filesChosen: '{count, plural, one {Wybrano # plik} few {Wybrano # pliki} other {Wybrano # plików}}',
  useFile: 'Importuj ten plik',
  showMore: 'Pokaż {count} więcej',
  sessionsFound: '{count, plural, one {Znaleziono # sesję programu agenta} few {Znaleziono # sesje programów agenta} other {Znaleziono # sesji programów agenta}}',
  imported: 'Zaimportowano',
  perChat: 'Projekt każdego czatu',
  perChatHint: 'Czat bez własnego wyboru trafi do projektu wybranego poniżej.',
  asWhole: 'Jak cały import',
  chatProject: 'Projekt czatu „{title}”',
  previous: 'Poprzednie',
  next: 'Następne',
  page: '{from}–{to} z {total}',
  destinationsGone: '{count, plural, one {# czat trafił do projektu importu: wybrany dla niego projekt został usunięty.} few {# czaty trafiły do projektu importu: wybrane dla nich projekty zostały usunięte.} other {# czatów trafiło do projektu importu: wybrane dla nich projekty zostały usunięte.}}',
};

const pt: ImportTexts = {
  analysing: 'A examinar os ficheiros: {done} de {total}',
  filesChosen: '{count, plural, one {# ficheiro escolhido} other {# ficheiros escolhidos}}',
  useFile: 'Importar este ficheiro',
  showMore: 'Mostrar mais {count}',
  sessionsFound: '{count, plural, one {# sessão de programa de agente encontrada} other {# sessões de programas de agente encontradas}}',
  imported: 'Importado',
  perChat: 'Projeto de cada conversa',
  perChatHint: 'Uma conversa sem escolha própria vai para o projeto escolhido abaixo.',
  asWhole: 'Como toda a importação',
  chatProject: 'Projeto de «{title}»',
  previous: 'Anterior',
  next: 'Seguinte',
  page: '{from}–{to} de {total}',
  destinationsGone: '{count, plural, one {# conversa foi para o projeto da importação: o projeto escolhido para ela tinha sido eliminado.} other {# conversas foram para o projeto da importação: os projetos escolhidos para elas tinham sido eliminados.}}',
};

export type ImportTextKey = keyof typeof en;
export const importTables: Record<LanguageCode, ImportTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function imt(key: ImportTextKey, values?: Record<string, string | number>): string {
  return fillSlots(importTables[language.value]?.[key] ?? en[key], values);
}
