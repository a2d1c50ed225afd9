import { fillSlots, language, type LanguageCode } from './index';

// The schedule editor's further fields and the preset tasks, in the nine
// interface languages.
const en = {
  preset: 'Preset',
  presetNone: 'None: my own task',
  presetBriefing: 'Morning briefing',
  presetNews: 'News digest',
  presetSuggest: 'Suggestions',
  presetHint: 'A preset fills in the task; you can change it.',
  includeIdeas: 'Give the agent my open ideas',
  account: 'Account',
  accountOfAgent: "The agent's preferred account",
  model: 'Model',
  modelHint: "Empty: the account's default; presets use a light model",
  end: 'Ends',
  endHint: 'Leave empty to run until you switch it off',
  endedOn: 'This schedule ended on {date}.',
  endedNoDate: 'This schedule has ended.',
  resumeNeedsEnd: 'Its end has passed: choose a later end, or none, to resume it.',
  resume: 'Resume',
  resumed: 'Schedule resumed',
  newEnd: 'New end',
  noEnd: 'No end',
};

type EditorTexts = Record<keyof typeof en, string>;

const cs: EditorTexts = {
  preset: 'Předvolba',
  presetNone: 'Žádná: vlastní úkol',
  presetBriefing: 'Ranní přehled',
  presetNews: 'Přehled zpráv',
  presetSuggest: 'Návrhy',
  presetHint: 'Předvolba vyplní úkol; můžete ho upravit.',
  includeIdeas: 'Předat agentovi mé otevřené nápady',
  account: 'Účet',
  accountOfAgent: 'Preferovaný účet agenta',
  model: 'Model',
  modelHint: 'Prázdné: výchozí model účtu; předvolby používají lehký model',
  end: 'Konec',
  endHint: 'Nechte prázdné, aby plán běžel, dokud ho nevypnete',
  endedOn: 'Tento plán skončil {date}.',
  endedNoDate: 'Tento plán skončil.',
  resumeNeedsEnd: 'Jeho konec už uplynul: pro obnovení zvolte pozdější konec, nebo žádný.',
  resume: 'Obnovit',
  resumed: 'Plán obnoven',
  newEnd: 'Nový konec',
  noEnd: 'Bez konce',
};

const de: EditorTexts = {
  preset: 'Vorlage',
  presetNone: 'Keine: eigene Aufgabe',
  presetBriefing: 'Morgenüberblick',
  presetNews: 'Nachrichtenüberblick',
  presetSuggest: 'Vorschläge',
  presetHint: 'Eine Vorlage füllt die Aufgabe aus; Sie können sie ändern.',
  includeIdeas: 'Dem Agenten meine offenen Ideen geben',
  account: 'Konto',
  accountOfAgent: 'Bevorzugtes Konto des Agenten',
  model: 'Modell',
  modelHint: 'Leer: Standard des Kontos; Vorlagen nutzen ein leichtes Modell',
  end: 'Endet',
  endHint: 'Leer lassen, damit der Plan läuft, bis Sie ihn ausschalten',
  endedOn: 'Dieser Plan ist am {date} abgelaufen.',
  endedNoDate: 'Dieser Plan ist abgelaufen.',
  resumeNeedsEnd: 'Sein Ende ist vorbei: Wählen Sie ein späteres Ende oder keines, um ihn fortzusetzen.',
  resume: 'Fortsetzen',
  resumed: 'Plan fortgesetzt',
  newEnd: 'Neues Ende',
  noEnd: 'Kein Ende',
};

const es: EditorTexts = {
  preset: 'Plantilla',
  presetNone: 'Ninguna: mi propia tarea',
  presetBriefing: 'Resumen matutino',
  presetNews: 'Resumen de noticias',
  presetSuggest: 'Sugerencias',
  presetHint: 'Una plantilla rellena la tarea; puede cambiarla.',
  includeIdeas: 'Dar al agente mis ideas abiertas',
  account: 'Cuenta',
  accountOfAgent: 'La cuenta preferida del agente',
  model: 'Modelo',
  modelHint: 'Vacío: el predeterminado de la cuenta; las plantillas usan un modelo ligero',
  end: 'Termina',
  endHint: 'Déjelo vacío para que funcione hasta que lo desactive',
  endedOn: 'Esta programación terminó el {date}.',
  endedNoDate: 'Esta programación ha terminado.',
  resumeNeedsEnd: 'Su fin ya pasó: elija un fin posterior, o ninguno, para reanudarla.',
  resume: 'Reanudar',
  resumed: 'Programación reanudada',
  newEnd: 'Nuevo fin',
  noEnd: 'Sin fin',
};

const fr: EditorTexts = {
  preset: 'Modèle',
  presetNone: 'Aucun : ma propre tâche',
  presetBriefing: 'Point du matin',
  presetNews: 'Revue de presse',
  presetSuggest: 'Suggestions',
  presetHint: 'Un modèle remplit la tâche ; vous pouvez la modifier.',
  includeIdeas: 'Donner à l’agent mes idées ouvertes',
  account: 'Compte',
  accountOfAgent: 'Le compte préféré de l’agent',
  model: 'Modèle de langage',
  modelHint: 'Vide : celui du compte ; les modèles de tâche utilisent un modèle léger',
  end: 'Fin',
  endHint: 'Laissez vide pour qu’elle tourne jusqu’à ce que vous l’arrêtiez',
  endedOn: 'Cette planification s’est terminée le {date}.',
  endedNoDate: 'Cette planification est terminée.',
  resumeNeedsEnd: 'Sa fin est passée : choisissez une fin plus tardive, ou aucune, pour la reprendre.',
  resume: 'Reprendre',
  resumed: 'Planification reprise',
  newEnd: 'Nouvelle fin',
  noEnd: 'Sans fin',
};

const it: EditorTexts = {
  preset: 'Modello',
  presetNone: 'Nessuno: il mio compito',
  presetBriefing: 'Riepilogo del mattino',
  presetNews: 'Rassegna di notizie',
  presetSuggest: 'Suggerimenti',
  presetHint: 'Un modello compila il compito; puoi modificarlo.',
  includeIdeas: "Dare all'agente le mie idee aperte",
  account: 'Account',
  accountOfAgent: "L'account preferito dell'agente",
  model: 'Modello linguistico',
  modelHint: "Vuoto: quello predefinito dell'account; i modelli usano un modello leggero",
  end: 'Termina',
  endHint: 'Lascia vuoto perché funzioni finché non lo spegni',
  endedOn: 'Questa pianificazione è terminata il {date}.',
  endedNoDate: 'Questa pianificazione è terminata.',
  resumeNeedsEnd: 'La sua fine è passata: scegli una fine successiva, o nessuna, per riprenderla.',
  resume: 'Riprendi',
  resumed: 'Pianificazione ripresa',
  newEnd: 'Nuova fine',
  noEnd: 'Nessuna fine',
};

const nl: EditorTexts = {
  preset: 'Sjabloon',
  presetNone: 'Geen: mijn eigen taak',
  presetBriefing: 'Ochtendoverzicht',
  presetNews: 'Nieuwsoverzicht',
  presetSuggest: 'Suggesties',
  presetHint: 'Een sjabloon vult de taak in; u kunt die aanpassen.',
  includeIdeas: 'Geef de agent mijn open ideeën',
  account: 'Account',
  accountOfAgent: 'Het voorkeursaccount van de agent',
  model: 'Model',
  modelHint: 'Leeg: de standaard van het account; sjablonen gebruiken een licht model',
  end: 'Eindigt',
  endHint: 'Laat leeg om door te lopen tot u het uitzet',
  endedOn: 'Deze planning is op {date} geëindigd.',
  endedNoDate: 'Deze planning is geëindigd.',
  resumeNeedsEnd: 'Het einde is voorbij: kies een later einde, of geen, om te hervatten.',
  resume: 'Hervatten',
  resumed: 'Planning hervat',
  newEnd: 'Nieuw einde',
  noEnd: 'Geen einde',
};

const pl: EditorTexts = {
  preset: 'Szablon',
  presetNone: 'Brak: moje własne zadanie',
  presetBriefing: 'Poranny przegląd',
  presetNews: 'Przegląd wiadomości',
  presetSuggest: 'Propozycje',
  presetHint: 'Szablon wypełnia zadanie; możesz je zmienić.',
  includeIdeas: 'Przekaż agentowi moje otwarte pomysły',
  account: 'Konto',
  accountOfAgent: 'Preferowane konto agenta',
  model: 'Model',
  modelHint: 'Puste: domyślny model konta; szablony używają lekkiego modelu',
  end: 'Koniec',
  endHint: 'Zostaw puste, aby działał, dopóki go nie wyłączysz',
  endedOn: 'Ten harmonogram zakończył się {date}.',
  endedNoDate: 'Ten harmonogram się zakończył.',
  resumeNeedsEnd: 'Jego koniec już minął: wybierz późniejszy koniec lub żaden, aby go wznowić.',
  resume: 'Wznów',
  resumed: 'Harmonogram wznowiony',
  newEnd: 'Nowy koniec',
  noEnd: 'Bez końca',
};

const pt: EditorTexts = {
  preset: 'Modelo',
  presetNone: 'Nenhum: a minha própria tarefa',
  presetBriefing: 'Resumo da manhã',
  presetNews: 'Resumo de notícias',
  presetSuggest: 'Sugestões',
  presetHint: 'Um modelo preenche a tarefa; pode alterá-la.',
  includeIdeas: 'Dar ao agente as minhas ideias em aberto',
  account: 'Conta',
  accountOfAgent: 'A conta preferida do agente',
  model: 'Modelo de linguagem',
  modelHint: 'Vazio: o predefinido da conta; os modelos de tarefa usam um modelo leve',
  end: 'Termina',
  endHint: 'Deixe vazio para funcionar até o desligar',
  endedOn: 'Este agendamento terminou em {date}.',
  endedNoDate: 'Este agendamento terminou.',
  resumeNeedsEnd: 'O seu fim já passou: escolha um fim posterior, ou nenhum, para o retomar.',
  resume: 'Retomar',
  resumed: 'Agendamento retomado',
  newEnd: 'Novo fim',
  noEnd: 'Sem fim',
};

export type ScheduleEditorTextKey = keyof typeof en;
export const scheduleEditorTables: Record<LanguageCode, EditorTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function se(key: ScheduleEditorTextKey, values?: Record<string, string | number>): string {
  return fillSlots(scheduleEditorTables[language.value]?.[key] ?? en[key], values);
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
