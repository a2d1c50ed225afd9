import { fillSlots, language, type LanguageCode } from './index';

// How an agent addresses the user and the projects it works in, in the nine
// interface languages.
const en = {
  addressAs: 'How it addresses you',
  addressAsHint: 'A name or form of address its answers use, in your language. Empty: as its instructions say.',
  addressAsPlaceholder: 'for example Dr. Novak',
  projects: 'Projects it works in',
  projectsHint: 'Its scheduled runs and workflow steps open their chats in the first one ticked in this list; tasks and other agents see these projects.',
};

type Texts = Record<keyof typeof en, string>;

const cs: Texts = {
  addressAs: 'Jak vás oslovuje',
  addressAsHint: 'Jméno nebo oslovení, které jeho odpovědi používají, ve vašem jazyce. Prázdné: podle jeho pokynů.',
  addressAsPlaceholder: 'například pane doktore',
  projects: 'Projekty, ve kterých pracuje',
  projectsHint: 'Jeho plánované běhy a kroky postupů otevírají chaty v prvním zaškrtnutém; úkoly a ostatní agenti vidí tyto projekty.',
};

const de: Texts = {
  addressAs: 'Wie er Sie anspricht',
  addressAsHint: 'Ein Name oder eine Anrede, die seine Antworten in Ihrer Sprache verwenden. Leer: wie seine Anweisungen es sagen.',
  addressAsPlaceholder: 'zum Beispiel Frau Dr. Novak',
  projects: 'Projekte, in denen er arbeitet',
  projectsHint: 'Seine geplanten Läufe und Ablaufschritte öffnen ihre Chats im ersten angekreuzten; Aufgaben und andere Agenten sehen diese Projekte.',
};

const es: Texts = {
  addressAs: 'Cómo se dirige a usted',
  addressAsHint: 'Un nombre o tratamiento que usan sus respuestas, en su idioma. Vacío: según sus instrucciones.',
  addressAsPlaceholder: 'por ejemplo Dra. Novak',
  projects: 'Proyectos en los que trabaja',
  projectsHint: 'Sus ejecuciones programadas y pasos de flujo abren sus chats en el primero marcado; las tareas y otros agentes ven estos proyectos.',
};

const fr: Texts = {
  addressAs: 'Comment il s’adresse à vous',
  addressAsHint: 'Un nom ou une formule d’appel que ses réponses utilisent, dans votre langue. Vide : selon ses instructions.',
  addressAsPlaceholder: 'par exemple Docteur Novak',
  projects: 'Projets où il travaille',
  projectsHint: 'Ses exécutions planifiées et étapes de flux ouvrent leurs discussions dans le premier coché ; les tâches et les autres agents voient ces projets.',
};

const it: Texts = {
  addressAs: 'Come si rivolge a lei',
  addressAsHint: 'Un nome o un appellativo che le sue risposte usano, nella sua lingua. Vuoto: come dicono le sue istruzioni.',
  addressAsPlaceholder: 'per esempio dott.ssa Novak',
  projects: 'Progetti in cui lavora',
  projectsHint: 'Le sue esecuzioni pianificate e i passi dei flussi aprono le chat nel primo spuntato; le attività e gli altri agenti vedono questi progetti.',
};

const nl: Texts = {
  addressAs: 'Hoe het u aanspreekt',
  addressAsHint: 'Een naam of aanspreekvorm die de antwoorden gebruiken, in uw taal. Leeg: zoals de instructies zeggen.',
  addressAsPlaceholder: 'bijvoorbeeld dr. Novak',
  projects: 'Projecten waarin het werkt',
  projectsHint: 'Geplande runs en werkstroomstappen openen hun chats in het eerste aangevinkte; taken en andere agenten zien deze projecten.',
};

const pl: Texts = {
  addressAs: 'Jak się do Ciebie zwraca',
  addressAsHint: 'Imię lub forma zwracania się, której używają jego odpowiedzi, w Twoim języku. Puste: według jego instrukcji.',
  addressAsPlaceholder: 'na przykład pani doktor',
  projects: 'Projekty, w których pracuje',
  projectsHint: 'Jego zaplanowane uruchomienia i kroki przepływów otwierają czaty w pierwszym zaznaczonym; zadania i inni agenci widzą te projekty.',
};

const pt: Texts = {
  addressAs: 'Como se dirige a si',
  addressAsHint: 'Um nome ou forma de tratamento que as respostas usam, na sua língua. Vazio: como dizem as instruções.',
  addressAsPlaceholder: 'por exemplo Dra. Novak',
  projects: 'Projetos em que trabalha',
  projectsHint: 'As execuções agendadas e os passos de fluxos abrem as conversas no primeiro marcado; as tarefas e outros agentes veem estes projetos.',
};

export type AgentProfileTextKey = keyof typeof en;
export const agentProfileTables: Record<LanguageCode, Texts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function aa(key: AgentProfileTextKey, values?: Record<string, string | number>): string {
  return fillSlots(agentProfileTables[language.value]?.[key] ?? en[key], values);
}
