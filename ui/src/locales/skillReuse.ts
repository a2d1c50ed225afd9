import { fillSlots, language, type LanguageCode } from './index';

// The texts of reusing a reviewed skill for another agent, account or
// project, and of the project a skill is limited to, in the nine languages.
const en = {
  project: 'For',
  everyProject: 'Every project',
  reuse: 'Reuse a reviewed skill',
  reuseHint: 'Give this agent a skill already reviewed for another agent or account. The stored version is used as it is; its folder is not read again.',
  reuseSource: 'Reviewed skill',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'No skill has been reviewed for another agent or account yet.',
  reusePreview: 'Preview the reuse',
  reuseConfirm: 'Reuse this version',
  reuseFiles: '{count, plural, one {# file} other {# files}}',
  reused: 'The skill is on for this agent.',
};

type ReuseTexts = { [K in keyof typeof en]: string };

const cs: ReuseTexts = {
  project: 'Pro',
  everyProject: 'Všechny projekty',
  reuse: 'Použít zkontrolovanou dovednost',
  reuseHint: 'Dejte tomuto agentovi dovednost, která už byla zkontrolována pro jiného agenta nebo účet. Použije se uložená verze beze změny; její složka se znovu nečte.',
  reuseSource: 'Zkontrolovaná dovednost',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Pro jiného agenta ani účet zatím žádná dovednost zkontrolována nebyla.',
  reusePreview: 'Náhled použití',
  reuseConfirm: 'Použít tuto verzi',
  reuseFiles: '{count, plural, one {# soubor} few {# soubory} many {# souboru} other {# souborů}}',
  reused: 'Dovednost je pro tohoto agenta zapnutá.',
};

const de: ReuseTexts = {
  project: 'Für',
  everyProject: 'Alle Projekte',
  reuse: 'Geprüfte Fähigkeit wiederverwenden',
  reuseHint: 'Geben Sie diesem Agenten eine Fähigkeit, die schon für einen anderen Agenten oder ein anderes Konto geprüft wurde. Die gespeicherte Version wird unverändert verwendet; ihr Ordner wird nicht erneut gelesen.',
  reuseSource: 'Geprüfte Fähigkeit',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Noch keine Fähigkeit wurde für einen anderen Agenten oder ein anderes Konto geprüft.',
  reusePreview: 'Vorschau der Wiederverwendung',
  reuseConfirm: 'Diese Version verwenden',
  reuseFiles: '{count, plural, one {# Datei} other {# Dateien}}',
  reused: 'Die Fähigkeit ist für diesen Agenten eingeschaltet.',
};

const es: ReuseTexts = {
  project: 'Para',
  everyProject: 'Todos los proyectos',
  reuse: 'Reutilizar una habilidad revisada',
  reuseHint: 'Da a este agente una habilidad ya revisada para otro agente o cuenta. Se usa la versión guardada tal cual; su carpeta no se vuelve a leer.',
  reuseSource: 'Habilidad revisada',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Aún no se ha revisado ninguna habilidad para otro agente o cuenta.',
  reusePreview: 'Vista previa de la reutilización',
  reuseConfirm: 'Reutilizar esta versión',
  reuseFiles: '{count, plural, one {# archivo} other {# archivos}}',
  reused: 'La habilidad está activada para este agente.',
};

const fr: ReuseTexts = {
  project: 'Pour',
  everyProject: 'Tous les projets',
  reuse: 'Réutiliser une compétence vérifiée',
  reuseHint: 'Donnez à cet agent une compétence déjà vérifiée pour un autre agent ou compte. La version enregistrée est utilisée telle quelle ; son dossier n’est pas relu.',
  reuseSource: 'Compétence vérifiée',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Aucune compétence n’a encore été vérifiée pour un autre agent ou compte.',
  reusePreview: 'Aperçu de la réutilisation',
  reuseConfirm: 'Réutiliser cette version',
  reuseFiles: '{count, plural, one {# fichier} other {# fichiers}}',
  reused: 'La compétence est activée pour cet agent.',
};

const it: ReuseTexts = {
  project: 'Per',
  everyProject: 'Tutti i progetti',
  reuse: 'Riusa un’abilità verificata',
  reuseHint: 'Dai a questo agente un’abilità già verificata per un altro agente o account. Si usa la versione salvata così com’è; la sua cartella non viene riletta.',
  reuseSource: 'Abilità verificata',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Nessuna abilità è ancora stata verificata per un altro agente o account.',
  reusePreview: 'Anteprima del riuso',
  reuseConfirm: 'Riusa questa versione',
  reuseFiles: '{count, plural, one {# file} other {# file}}',
  reused: 'L’abilità è attiva per questo agente.',
};

const nl: ReuseTexts = {
  project: 'Voor',
  everyProject: 'Alle projecten',
  reuse: 'Een gecontroleerde vaardigheid hergebruiken',
  reuseHint: 'Geef deze agent een vaardigheid die al voor een andere agent of een ander account is gecontroleerd. De opgeslagen versie wordt ongewijzigd gebruikt; de map wordt niet opnieuw gelezen.',
  reuseSource: 'Gecontroleerde vaardigheid',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Er is nog geen vaardigheid gecontroleerd voor een andere agent of een ander account.',
  reusePreview: 'Voorbeeld van het hergebruik',
  reuseConfirm: 'Deze versie hergebruiken',
  reuseFiles: '{count, plural, one {# bestand} other {# bestanden}}',
  reused: 'De vaardigheid staat aan voor deze agent.',
};

const pl: ReuseTexts = {
  project: 'Dla',
  everyProject: 'Wszystkie projekty',
  reuse: 'Użyj ponownie sprawdzonej umiejętności',
  reuseHint: 'Daj temu agentowi umiejętność sprawdzoną już dla innego agenta lub konta. Używana jest zapisana wersja bez zmian; jej folder nie jest czytany ponownie.',
  reuseSource: 'Sprawdzona umiejętność',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Żadna umiejętność nie została jeszcze sprawdzona dla innego agenta ani konta.',
  reusePreview: 'Podgląd ponownego użycia',
  reuseConfirm: 'Użyj tej wersji',
  reuseFiles: '{count, plural, one {# plik} few {# pliki} many {# plików} other {# pliku}}',
  reused: 'Umiejętność jest włączona dla tego agenta.',
};

const pt: ReuseTexts = {
  project: 'Para',
  everyProject: 'Todos os projetos',
  reuse: 'Reutilizar uma competência verificada',
  reuseHint: 'Dê a este agente uma competência já verificada para outro agente ou conta. É usada a versão guardada tal como está; a pasta não volta a ser lida.',
  reuseSource: 'Competência verificada',
  reuseSourceLabel: '{name} · {agent} · {account}',
  reuseNone: 'Ainda não foi verificada nenhuma competência para outro agente ou conta.',
  reusePreview: 'Pré-visualizar a reutilização',
  reuseConfirm: 'Reutilizar esta versão',
  reuseFiles: '{count, plural, one {# ficheiro} other {# ficheiros}}',
  reused: 'A competência está ativa para este agente.',
};

export type ReuseTextKey = keyof typeof en;
export const skillReuseTables: Record<LanguageCode, ReuseTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function srt(key: ReuseTextKey, values?: Record<string, string | number>): string {
  return fillSlots(skillReuseTables[language.value]?.[key] ?? en[key], values);
}
