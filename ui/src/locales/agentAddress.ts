import { fillSlots, language, type LanguageCode } from './index';

// How an agent addresses the user, in the nine interface languages.
const en = {
  addressAs: 'How it addresses you',
  addressAsHint: 'A name or form of address its answers use, in your language. Empty: as its instructions say.',
  addressAsPlaceholder: 'for example Dr. Novak',
};

type Texts = Record<keyof typeof en, string>;

const cs: Texts = {
  addressAs: 'Jak vás oslovuje',
  addressAsHint: 'Jméno nebo oslovení, které jeho odpovědi používají, ve vašem jazyce. Prázdné: podle jeho pokynů.',
  addressAsPlaceholder: 'například pane doktore',
};

const de: Texts = {
  addressAs: 'Wie er Sie anspricht',
  addressAsHint: 'Ein Name oder eine Anrede, die seine Antworten in Ihrer Sprache verwenden. Leer: wie seine Anweisungen es sagen.',
  addressAsPlaceholder: 'zum Beispiel Frau Dr. Novak',
};

const es: Texts = {
  addressAs: 'Cómo se dirige a usted',
  addressAsHint: 'Un nombre o tratamiento que usan sus respuestas, en su idioma. Vacío: según sus instrucciones.',
  addressAsPlaceholder: 'por ejemplo Dra. Novak',
};

const fr: Texts = {
  addressAs: 'Comment il s’adresse à vous',
  addressAsHint: 'Un nom ou une formule d’appel que ses réponses utilisent, dans votre langue. Vide : selon ses instructions.',
  addressAsPlaceholder: 'par exemple Docteur Novak',
};

const it: Texts = {
  addressAs: 'Come si rivolge a lei',
  addressAsHint: 'Un nome o un appellativo che le sue risposte usano, nella sua lingua. Vuoto: come dicono le sue istruzioni.',
  addressAsPlaceholder: 'per esempio dott.ssa Novak',
};

const nl: Texts = {
  addressAs: 'Hoe het u aanspreekt',
  addressAsHint: 'Een naam of aanspreekvorm die de antwoorden gebruiken, in uw taal. Leeg: zoals de instructies zeggen.',
  addressAsPlaceholder: 'bijvoorbeeld dr. Novak',
};

const pl: Texts = {
  addressAs: 'Jak się do Ciebie zwraca',
  addressAsHint: 'Imię lub forma zwracania się, której używają jego odpowiedzi, w Twoim języku. Puste: według jego instrukcji.',
  addressAsPlaceholder: 'na przykład pani doktor',
};

const pt: Texts = {
  addressAs: 'Como se dirige a si',
  addressAsHint: 'Um nome ou forma de tratamento que as respostas usam, na sua língua. Vazio: como dizem as instruções.',
  addressAsPlaceholder: 'por exemplo Dra. Novak',
};

export type AgentAddressTextKey = keyof typeof en;
export const agentAddressTables: Record<LanguageCode, Texts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function aa(key: AgentAddressTextKey, values?: Record<string, string | number>): string {
  return fillSlots(agentAddressTables[language.value]?.[key] ?? en[key], values);
}
