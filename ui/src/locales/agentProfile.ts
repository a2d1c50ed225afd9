import { fillSlots, language, type LanguageCode } from './index';

// How an agent addresses the user and the projects it works in, in the nine
// interface languages.
const en = {
  addressAs: 'How it addresses you',
  addressAsHint: 'A name or form of address its answers use, in your language. Empty: as its instructions say.',
  addressAsPlaceholder: 'for example Dr. Novak',
  projects: 'Projects it works in',
  projectsHint: "Its scheduled runs, workflow steps and other agents’ questions open their chats in the first one ticked in this list. It sees these projects’ tasks, and an agent that shares one may ask it without your approval unless it has wider permission.",
};

type Texts = Record<keyof typeof en, string>;

const cs: Texts = {
  addressAs: 'Jak vás oslovuje',
  addressAsHint: 'Jméno nebo oslovení, které jeho odpovědi používají, ve vašem jazyce. Prázdné: podle jeho pokynů.',
  addressAsPlaceholder: 'například pane doktore',
  projects: 'Projekty, ve kterých pracuje',
  projectsHint: "Jeho plánované běhy, kroky postupů a dotazy ostatních agentů otevírají chaty v prvním zaškrtnutém projektu tohoto seznamu. Vidí úkoly těchto projektů a agent, který s ním jeden sdílí, se ho může zeptat bez vašeho schválení, pokud nemá širší oprávnění.",
};

const de: Texts = {
  addressAs: 'Wie er Sie anspricht',
  addressAsHint: 'Ein Name oder eine Anrede, die seine Antworten in Ihrer Sprache verwenden. Leer: wie seine Anweisungen es sagen.',
  addressAsPlaceholder: 'zum Beispiel Frau Dr. Novak',
  projects: 'Projekte, in denen er arbeitet',
  projectsHint: "Seine geplanten Läufe, Ablaufschritte und die Fragen anderer Agenten öffnen ihre Chats im ersten angekreuzten Projekt dieser Liste. Er sieht die Aufgaben dieser Projekte, und ein Agent, der eines davon teilt, darf ihn ohne Ihre Freigabe fragen, außer er hat weitere Rechte.",
};

const es: Texts = {
  addressAs: 'Cómo se dirige a usted',
  addressAsHint: 'Un nombre o tratamiento que usan sus respuestas, en su idioma. Vacío: según sus instrucciones.',
  addressAsPlaceholder: 'por ejemplo Dra. Novak',
  projects: 'Proyectos en los que trabaja',
  projectsHint: "Sus ejecuciones programadas, los pasos de flujos y las preguntas de otros agentes abren sus chats en el primer proyecto marcado de esta lista. Ve las tareas de estos proyectos, y un agente que comparta uno puede preguntarle sin su aprobación salvo que tenga permisos más amplios.",
};

const fr: Texts = {
  addressAs: 'Comment il s’adresse à vous',
  addressAsHint: 'Un nom ou une formule d’appel que ses réponses utilisent, dans votre langue. Vide : selon ses instructions.',
  addressAsPlaceholder: 'par exemple Docteur Novak',
  projects: 'Projets où il travaille',
  projectsHint: "Ses exécutions planifiées, les étapes de flux et les questions des autres agents ouvrent leurs discussions dans le premier projet coché de cette liste. Il voit les tâches de ces projets, et un agent qui en partage un peut l’interroger sans votre accord, sauf s’il a des droits plus larges.",
};

const it: Texts = {
  addressAs: 'Come si rivolge a lei',
  addressAsHint: 'Un nome o un appellativo che le sue risposte usano, nella sua lingua. Vuoto: come dicono le sue istruzioni.',
  addressAsPlaceholder: 'per esempio dott.ssa Novak',
  projects: 'Progetti in cui lavora',
  projectsHint: "Le sue esecuzioni pianificate, i passi dei flussi e le domande degli altri agenti aprono le chat nel primo progetto spuntato di questo elenco. Vede le attività di questi progetti, e un agente che ne condivide uno può chiedergli senza la sua approvazione, salvo che abbia permessi più ampi.",
};

const nl: Texts = {
  addressAs: 'Hoe het u aanspreekt',
  addressAsHint: 'Een naam of aanspreekvorm die de antwoorden gebruiken, in uw taal. Leeg: zoals de instructies zeggen.',
  addressAsPlaceholder: 'bijvoorbeeld dr. Novak',
  projects: 'Projecten waarin het werkt',
  projectsHint: "Geplande runs, werkstroomstappen en vragen van andere agenten openen hun chats in het eerste aangevinkte project van deze lijst. Het ziet de taken van deze projecten, en een agent die er een deelt mag het zonder uw goedkeuring vragen, tenzij het ruimere rechten heeft.",
};

const pl: Texts = {
  addressAs: 'Jak się do Ciebie zwraca',
  addressAsHint: 'Imię lub forma zwracania się, której używają jego odpowiedzi, w Twoim języku. Puste: według jego instrukcji.',
  addressAsPlaceholder: 'na przykład pani doktor',
  projects: 'Projekty, w których pracuje',
  projectsHint: "Jego zaplanowane uruchomienia, kroki przepływów i pytania innych agentów otwierają czaty w pierwszym zaznaczonym projekcie z tej listy. Widzi zadania tych projektów, a agent, który dzieli z nim jeden z nich, może go pytać bez Twojej zgody, chyba że ma szersze uprawnienia.",
};

const pt: Texts = {
  addressAs: 'Como se dirige a si',
  addressAsHint: 'Um nome ou forma de tratamento que as respostas usam, na sua língua. Vazio: como dizem as instruções.',
  addressAsPlaceholder: 'por exemplo Dra. Novak',
  projects: 'Projetos em que trabalha',
  projectsHint: "As execuções agendadas, os passos de fluxos e as perguntas de outros agentes abrem as conversas no primeiro projeto marcado desta lista. Vê as tarefas destes projetos, e um agente que partilhe um deles pode perguntar-lhe sem a sua aprovação, salvo se tiver permissões mais amplas.",
};

export type AgentProfileTextKey = keyof typeof en;
export const agentProfileTables: Record<LanguageCode, Texts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function aa(key: AgentProfileTextKey, values?: Record<string, string | number>): string {
  return fillSlots(agentProfileTables[language.value]?.[key] ?? en[key], values);
}
