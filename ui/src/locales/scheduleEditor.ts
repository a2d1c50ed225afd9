import { fillSlots, textOf, type AreaKey, language, type LanguageCode } from './index';

// The schedule editor's further fields and the preset tasks; the language
// tables hold them under "scheduleEditor.".
export type ScheduleEditorTextKey = AreaKey<'scheduleEditor'>;

export function se(key: ScheduleEditorTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`scheduleEditor.${key}`), values);
}

// The preset tasks. The engine recognises the stored English form (fixed
// beginning and end around the language's name) as untouched and swaps it
// for the translation; a suggestion task has no stored form of its own.
export type Preset = 'briefing' | 'news' | 'watch' | 'suggest';

const languageNames: Record<LanguageCode, string> = {
  en: 'English',
  cs: 'Czech',
  de: 'German',
  es: 'Spanish',
  fr: 'French',
  it: 'Italian',
  nl: 'Dutch',
  pl: 'Polish',
  pt: 'Portuguese',
};

const stored: Record<Exclude<Preset, 'suggest'>, string> = {
  briefing:
    'Prepare my morning briefing in {language}: what my agents did since yesterday, what waits for my approval and what I should look at first today. Keep it under 15 bullet points.',
  news:
    'Prepare my news digest. Write in {language}. Group the stories by topic, give each one or two sentences and its source, keep politics neutral and say plainly when something is uncertain.',
  watch:
    'Check whether anything needs my attention (for example a failed Vercel deployment, a new error on a status page or a changed price). Reply in {language} and keep it short.',
};

type PresetTexts = Record<Preset, string>;

const presetTexts: Record<LanguageCode, PresetTexts> = {
  en: {
    briefing: fillSlots(stored.briefing, { language: 'English' }),
    news: fillSlots(stored.news, { language: 'English' }),
    watch: fillSlots(stored.watch, { language: 'English' }),
    suggest: 'Suggest up to five things you could do for me next, from my recent activity, my open tasks and my calendar.',
  },
  cs: {
    briefing: 'Připrav mi ranní přehled česky: co mí agenti udělali od včerejška, co čeká na mé schválení a na co se mám dnes podívat nejdřív. Nejvýš 15 odrážek.',
    news: 'Připrav mi přehled zpráv česky. Seskup zprávy podle témat, ke každé napiš jednu nebo dvě věty a zdroj, o politice piš neutrálně a jasně řekni, když si něčím nejsi jistý.',
    watch: 'Zkontroluj, jestli něco nepotřebuje mou pozornost (například neúspěšné nasazení na Vercelu, nová chyba na stavové stránce nebo změněná cena). Odpověz česky a stručně.',
    suggest: 'Navrhni až pět věcí, které bys pro mě mohl udělat příště, podle mé nedávné činnosti, otevřených úkolů a kalendáře.',
  },
  de: {
    briefing: 'Erstelle meinen Morgenüberblick auf Deutsch: was meine Agenten seit gestern getan haben, was auf meine Freigabe wartet und was ich mir heute zuerst ansehen sollte. Höchstens 15 Stichpunkte.',
    news: 'Erstelle meinen Nachrichtenüberblick auf Deutsch. Ordne die Meldungen nach Themen, gib jeder ein bis zwei Sätze und ihre Quelle, bleib politisch neutral und sag deutlich, wenn etwas unsicher ist.',
    watch: 'Prüfe, ob etwas meine Aufmerksamkeit braucht (zum Beispiel eine fehlgeschlagene Vercel-Bereitstellung, ein neuer Fehler auf einer Statusseite oder ein geänderter Preis). Antworte kurz auf Deutsch.',
    suggest: 'Schlage bis zu fünf Dinge vor, die du als Nächstes für mich tun könntest, nach meiner letzten Tätigkeit, meinen offenen Aufgaben und meinem Kalender.',
  },
  es: {
    briefing: 'Prepara mi resumen matutino en español: qué hicieron mis agentes desde ayer, qué espera mi aprobación y qué debería mirar primero hoy. Como máximo 15 puntos.',
    news: 'Prepara mi resumen de noticias en español. Agrupa las noticias por tema, da a cada una una o dos frases y su fuente, mantén la neutralidad política y di claramente cuando algo sea incierto.',
    watch: 'Comprueba si algo necesita mi atención (por ejemplo un despliegue fallido en Vercel, un error nuevo en una página de estado o un precio cambiado). Responde en español y brevemente.',
    suggest: 'Sugiere hasta cinco cosas que podrías hacer por mí a continuación, según mi actividad reciente, mis tareas abiertas y mi calendario.',
  },
  fr: {
    briefing: 'Prépare mon point du matin en français : ce que mes agents ont fait depuis hier, ce qui attend mon accord et ce que je devrais regarder en premier aujourd’hui. 15 points au plus.',
    news: 'Prépare ma revue de presse en français. Regroupe les articles par thème, donne à chacun une ou deux phrases et sa source, reste neutre en politique et dis clairement quand quelque chose est incertain.',
    watch: 'Vérifie si quelque chose demande mon attention (par exemple un déploiement Vercel échoué, une nouvelle erreur sur une page d’état ou un prix modifié). Réponds brièvement en français.',
    suggest: 'Propose jusqu’à cinq choses que tu pourrais faire pour moi ensuite, d’après mon activité récente, mes tâches ouvertes et mon agenda.',
  },
  it: {
    briefing: 'Prepara il mio riepilogo del mattino in italiano: cosa hanno fatto i miei agenti da ieri, cosa attende la mia approvazione e cosa dovrei guardare per primo oggi. Al massimo 15 punti.',
    news: 'Prepara la mia rassegna di notizie in italiano. Raggruppa le notizie per tema, dai a ciascuna una o due frasi e la fonte, resta neutrale sulla politica e di’ chiaramente quando qualcosa è incerto.',
    watch: "Controlla se qualcosa richiede la mia attenzione (per esempio un deploy Vercel fallito, un nuovo errore su una pagina di stato o un prezzo cambiato). Rispondi in italiano e in breve.",
    suggest: 'Suggerisci fino a cinque cose che potresti fare per me, in base alla mia attività recente, ai compiti aperti e al calendario.',
  },
  nl: {
    briefing: 'Maak mijn ochtendoverzicht in het Nederlands: wat mijn agents sinds gisteren deden, wat op mijn goedkeuring wacht en waar ik vandaag eerst naar moet kijken. Hoogstens 15 punten.',
    news: 'Maak mijn nieuwsoverzicht in het Nederlands. Groepeer de berichten per onderwerp, geef elk een of twee zinnen en de bron, blijf politiek neutraal en zeg duidelijk wanneer iets onzeker is.',
    watch: 'Controleer of iets mijn aandacht nodig heeft (bijvoorbeeld een mislukte Vercel-uitrol, een nieuwe fout op een statuspagina of een gewijzigde prijs). Antwoord kort in het Nederlands.',
    suggest: 'Stel tot vijf dingen voor die je hierna voor me zou kunnen doen, op grond van mijn recente activiteit, open taken en agenda.',
  },
  pl: {
    briefing: 'Przygotuj mój poranny przegląd po polsku: co moi agenci zrobili od wczoraj, co czeka na moją zgodę i na co powinienem dziś spojrzeć najpierw. Najwyżej 15 punktów.',
    news: 'Przygotuj mój przegląd wiadomości po polsku. Pogrupuj wiadomości tematami, do każdej napisz jedno lub dwa zdania i źródło, zachowaj neutralność polityczną i mów wprost, gdy coś jest niepewne.',
    watch: 'Sprawdź, czy coś wymaga mojej uwagi (na przykład nieudane wdrożenie w Vercel, nowy błąd na stronie stanu lub zmieniona cena). Odpowiedz krótko po polsku.',
    suggest: 'Zaproponuj do pięciu rzeczy, które możesz dla mnie zrobić w następnej kolejności, na podstawie mojej ostatniej aktywności, otwartych zadań i kalendarza.',
  },
  pt: {
    briefing: 'Prepara o meu resumo da manhã em português: o que os meus agentes fizeram desde ontem, o que espera a minha aprovação e o que devo ver primeiro hoje. No máximo 15 pontos.',
    news: 'Prepara o meu resumo de notícias em português. Agrupa as notícias por tema, dá a cada uma uma ou duas frases e a fonte, mantém a neutralidade política e diz claramente quando algo é incerto.',
    watch: 'Verifica se algo precisa da minha atenção (por exemplo uma implementação falhada no Vercel, um erro novo numa página de estado ou um preço alterado). Responde em português e de forma breve.',
    suggest: 'Sugere até cinco coisas que podias fazer por mim a seguir, a partir da minha atividade recente, das tarefas em aberto e do calendário.',
  },
};

// The task a preset fills in, in the interface's language.
export function presetPrompt(preset: Preset, code: LanguageCode = language.value): string {
  return (presetTexts[code] ?? presetTexts.en)[preset];
}

// The form the engine stores and recognises (none for suggestions).
export function storedPresetPrompt(preset: Preset, code: LanguageCode = language.value): string | null {
  return preset === 'suggest' ? null : fillSlots(stored[preset], { language: languageNames[code] ?? 'English' });
}

// Which preset an untouched stored form belongs to, read as the engine does.
export function storedPresetOf(prompt: string | undefined): Exclude<Preset, 'suggest'> | null {
  const p = (prompt ?? '').trim();
  if (p.startsWith('Prepare my news digest. Write in ') && p.length >= 66 && p.endsWith('keep politics neutral and say plainly when something is uncertain.'))
    return 'news';
  if (p.startsWith('Prepare my morning briefing in ') && p.endsWith('Keep it under 15 bullet points.')) return 'briefing';
  if (p.startsWith('Check whether anything needs my attention (for example a failed Vercel deployment') && p.includes('Reply in '))
    return 'watch';
  return null;
}

// Whether a task is one of the presets' texts in any language (so that a
// change of preset may replace it without losing the user's own words).
export function isPresetText(prompt: string | undefined): boolean {
  const p = (prompt ?? '').trim();
  if (!p) return true;
  if (storedPresetOf(p)) return true;
  return Object.values(presetTexts).some((t) => Object.values(t).includes(p));
}
