import { fillSlots, language, type LanguageCode } from './index';

// Texts of the restore-point coverage of a run and of the automatic
// conversation summaries, in the nine interface languages.
const en = {
  coverageKept: 'The restore point also kept {count, plural, one {# file} other {# files}} that the folder ignores ({size}).',
  coverageNone: 'The restore point holds the files the folder does not ignore.',
  coverageOmitted: '{count, plural, one {# ignored file was left out of it} other {# ignored files were left out of it}}',
  'reason_file-limit': 'too large',
  'reason_file-count': 'too many files',
  'reason_total-limit': 'over the size limit',
  summariesTitle: 'Conversation summaries',
  summariesHint: 'When a chat grows long, its agent writes a summary that later runs get instead of the whole history.',
  summariesSwitch: 'Keep automatic summaries of long chats',
  summariesOn: 'Automatic summaries are on',
  summariesOff: 'Automatic summaries are off',
};

type ExtraTexts = Record<keyof typeof en, string>;

const cs: ExtraTexts = {
  coverageKept: 'Bod obnovení uchoval i {count, plural, one {# soubor} few {# soubory} other {# souborů}}, které složka ignoruje ({size}).',
  coverageNone: 'Bod obnovení obsahuje soubory, které složka neignoruje.',
  coverageOmitted: '{count, plural, one {# ignorovaný soubor v něm chybí} few {# ignorované soubory v něm chybí} other {# ignorovaných souborů v něm chybí}}',
  'reason_file-limit': 'příliš velký',
  'reason_file-count': 'příliš mnoho souborů',
  'reason_total-limit': 'nad limitem velikosti',
  summariesTitle: 'Shrnutí konverzací',
  summariesHint: 'Když se chat prodlouží, jeho agent napíše shrnutí, které další běhy dostanou místo celé historie.',
  summariesSwitch: 'Vést automatická shrnutí dlouhých chatů',
  summariesOn: 'Automatická shrnutí jsou zapnutá',
  summariesOff: 'Automatická shrnutí jsou vypnutá',
};

const de: ExtraTexts = {
  coverageKept: 'Der Wiederherstellungspunkt hat auch {count, plural, one {# Datei} other {# Dateien}} behalten, die der Ordner ignoriert ({size}).',
  coverageNone: 'Der Wiederherstellungspunkt enthält die Dateien, die der Ordner nicht ignoriert.',
  coverageOmitted: '{count, plural, one {# ignorierte Datei fehlt darin} other {# ignorierte Dateien fehlen darin}}',
  'reason_file-limit': 'zu groß',
  'reason_file-count': 'zu viele Dateien',
  'reason_total-limit': 'über der Größengrenze',
  summariesTitle: 'Zusammenfassungen von Unterhaltungen',
  summariesHint: 'Wird ein Chat lang, schreibt sein Agent eine Zusammenfassung, die spätere Läufe statt des ganzen Verlaufs bekommen.',
  summariesSwitch: 'Lange Chats automatisch zusammenfassen',
  summariesOn: 'Automatische Zusammenfassungen sind an',
  summariesOff: 'Automatische Zusammenfassungen sind aus',
};

const es: ExtraTexts = {
  coverageKept: 'El punto de restauración también guardó {count, plural, one {# archivo} other {# archivos}} que la carpeta ignora ({size}).',
  coverageNone: 'El punto de restauración contiene los archivos que la carpeta no ignora.',
  coverageOmitted: '{count, plural, one {# archivo ignorado quedó fuera} other {# archivos ignorados quedaron fuera}}',
  'reason_file-limit': 'demasiado grande',
  'reason_file-count': 'demasiados archivos',
  'reason_total-limit': 'por encima del límite de tamaño',
  summariesTitle: 'Resúmenes de conversaciones',
  summariesHint: 'Cuando un chat se alarga, su agente escribe un resumen que las ejecuciones siguientes reciben en lugar de todo el historial.',
  summariesSwitch: 'Resumir automáticamente los chats largos',
  summariesOn: 'Los resúmenes automáticos están activados',
  summariesOff: 'Los resúmenes automáticos están desactivados',
};

const fr: ExtraTexts = {
  coverageKept: 'Le point de restauration a aussi gardé {count, plural, one {# fichier} other {# fichiers}} que le dossier ignore ({size}).',
  coverageNone: 'Le point de restauration contient les fichiers que le dossier n’ignore pas.',
  coverageOmitted: '{count, plural, one {# fichier ignoré en a été laissé de côté} other {# fichiers ignorés en ont été laissés de côté}}',
  'reason_file-limit': 'trop volumineux',
  'reason_file-count': 'trop de fichiers',
  'reason_total-limit': 'au-delà de la taille limite',
  summariesTitle: 'Résumés des conversations',
  summariesHint: 'Quand une conversation s’allonge, son agent écrit un résumé que les exécutions suivantes reçoivent à la place de tout l’historique.',
  summariesSwitch: 'Résumer automatiquement les longues conversations',
  summariesOn: 'Les résumés automatiques sont activés',
  summariesOff: 'Les résumés automatiques sont désactivés',
};

const it: ExtraTexts = {
  coverageKept: 'Il punto di ripristino ha tenuto anche {count, plural, one {# file} other {# file}} che la cartella ignora ({size}).',
  coverageNone: 'Il punto di ripristino contiene i file che la cartella non ignora.',
  coverageOmitted: '{count, plural, one {# file ignorato è rimasto fuori} other {# file ignorati sono rimasti fuori}}',
  'reason_file-limit': 'troppo grande',
  'reason_file-count': 'troppi file',
  'reason_total-limit': 'oltre il limite di dimensione',
  summariesTitle: 'Riassunti delle conversazioni',
  summariesHint: "Quando una chat si allunga, il suo agente scrive un riassunto che le esecuzioni successive ricevono al posto dell'intera cronologia.",
  summariesSwitch: 'Riassumere automaticamente le chat lunghe',
  summariesOn: 'I riassunti automatici sono attivi',
  summariesOff: 'I riassunti automatici sono disattivati',
};

const nl: ExtraTexts = {
  coverageKept: 'Het herstelpunt bewaarde ook {count, plural, one {# bestand} other {# bestanden}} dat de map negeert ({size}).',
  coverageNone: 'Het herstelpunt bevat de bestanden die de map niet negeert.',
  coverageOmitted: '{count, plural, one {# genegeerd bestand is weggelaten} other {# genegeerde bestanden zijn weggelaten}}',
  'reason_file-limit': 'te groot',
  'reason_file-count': 'te veel bestanden',
  'reason_total-limit': 'boven de groottegrens',
  summariesTitle: 'Samenvattingen van gesprekken',
  summariesHint: 'Als een chat lang wordt, schrijft de agent een samenvatting die latere runs krijgen in plaats van de hele geschiedenis.',
  summariesSwitch: 'Lange chats automatisch samenvatten',
  summariesOn: 'Automatische samenvattingen staan aan',
  summariesOff: 'Automatische samenvattingen staan uit',
};

const pl: ExtraTexts = {
  coverageKept: 'Punkt przywracania zachował też {count, plural, one {# plik} few {# pliki} other {# plików}} ignorowanych przez folder ({size}).',
  coverageNone: 'Punkt przywracania zawiera pliki, których folder nie ignoruje.',
  coverageOmitted: '{count, plural, one {# ignorowany plik został pominięty} few {# ignorowane pliki zostały pominięte} other {# ignorowanych plików zostało pominiętych}}',
  'reason_file-limit': 'za duży',
  'reason_file-count': 'za dużo plików',
  'reason_total-limit': 'ponad limit rozmiaru',
  summariesTitle: 'Podsumowania rozmów',
  summariesHint: 'Gdy czat się wydłuża, jego agent pisze podsumowanie, które kolejne uruchomienia dostają zamiast całej historii.',
  summariesSwitch: 'Automatycznie podsumowuj długie czaty',
  summariesOn: 'Automatyczne podsumowania są włączone',
  summariesOff: 'Automatyczne podsumowania są wyłączone',
};

const pt: ExtraTexts = {
  coverageKept: 'O ponto de restauro também guardou {count, plural, one {# ficheiro} other {# ficheiros}} que a pasta ignora ({size}).',
  coverageNone: 'O ponto de restauro contém os ficheiros que a pasta não ignora.',
  coverageOmitted: '{count, plural, one {# ficheiro ignorado ficou de fora} other {# ficheiros ignorados ficaram de fora}}',
  'reason_file-limit': 'demasiado grande',
  'reason_file-count': 'demasiados ficheiros',
  'reason_total-limit': 'acima do limite de tamanho',
  summariesTitle: 'Resumos das conversas',
  summariesHint: 'Quando uma conversa fica longa, o seu agente escreve um resumo que as execuções seguintes recebem em vez de todo o histórico.',
  summariesSwitch: 'Resumir automaticamente as conversas longas',
  summariesOn: 'Os resumos automáticos estão ligados',
  summariesOff: 'Os resumos automáticos estão desligados',
};

export type ExtraTextKey = keyof typeof en;
export const workspaceExtraTables: Record<LanguageCode, ExtraTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function xt(key: ExtraTextKey, values?: Record<string, string | number>): string {
  return fillSlots(workspaceExtraTables[language.value]?.[key] ?? en[key], values);
}
