import { fillSlots, language, type LanguageCode } from './index';

// The Help screen's own texts in the nine interface languages.
const en = {
  nav: 'Help',
  search: 'Search help',
  searchPlaceholder: 'Search the help articles',
  none: 'No article matches “{query}”.',
  choose: 'Choose an article in the list.',
  loading: 'Loading the articles…',
  steps: 'Steps',
  website: 'Velmar website',
  mail: 'Write to support',
  linkRefused: 'The link did not open: {error}',
};

type HelpScreenTexts = Record<keyof typeof en, string>;

const cs: HelpScreenTexts = {
  nav: 'Nápověda',
  search: 'Hledat v nápovědě',
  searchPlaceholder: 'Hledat v článcích nápovědy',
  none: 'Hledání „{query}“ neodpovídá žádný článek.',
  choose: 'Vyberte článek v seznamu.',
  loading: 'Načítám články…',
  steps: 'Postup',
  website: 'Web Velmar',
  mail: 'Napsat podpoře',
  linkRefused: 'Odkaz se neotevřel: {error}',
};
const de: HelpScreenTexts = {
  nav: 'Hilfe',
  search: 'Hilfe durchsuchen',
  searchPlaceholder: 'In den Hilfeartikeln suchen',
  none: 'Kein Artikel passt zu „{query}“.',
  choose: 'Wählen Sie einen Artikel in der Liste.',
  loading: 'Artikel werden geladen…',
  steps: 'Schritte',
  website: 'Velmar-Website',
  mail: 'An den Support schreiben',
  linkRefused: 'Der Link wurde nicht geöffnet: {error}',
};
const es: HelpScreenTexts = {
  nav: 'Ayuda',
  search: 'Buscar en la ayuda',
  searchPlaceholder: 'Buscar en los artículos de ayuda',
  none: 'Ningún artículo coincide con «{query}».',
  choose: 'Elija un artículo de la lista.',
  loading: 'Cargando los artículos…',
  steps: 'Pasos',
  website: 'Sitio web de Velmar',
  mail: 'Escribir a soporte',
  linkRefused: 'El enlace no se abrió: {error}',
};
const fr: HelpScreenTexts = {
  nav: 'Aide',
  search: 'Rechercher dans l’aide',
  searchPlaceholder: 'Rechercher dans les articles d’aide',
  none: 'Aucun article ne correspond à « {query} ».',
  choose: 'Choisissez un article dans la liste.',
  loading: 'Chargement des articles…',
  steps: 'Étapes',
  website: 'Site web de Velmar',
  mail: 'Écrire à l’assistance',
  linkRefused: 'Le lien ne s’est pas ouvert : {error}',
};
const it: HelpScreenTexts = {
  nav: 'Guida',
  search: 'Cerca nella guida',
  searchPlaceholder: 'Cerca negli articoli della guida',
  none: 'Nessun articolo corrisponde a «{query}».',
  choose: 'Scegli un articolo nella lista.',
  loading: 'Caricamento degli articoli…',
  steps: 'Passaggi',
  website: 'Sito web di Velmar',
  mail: "Scrivi all'assistenza",
  linkRefused: 'Il link non si è aperto: {error}',
};
const nl: HelpScreenTexts = {
  nav: 'Hulp',
  search: 'Zoeken in de hulp',
  searchPlaceholder: 'Zoeken in de hulpartikelen',
  none: 'Geen artikel past bij ‘{query}’.',
  choose: 'Kies een artikel in de lijst.',
  loading: 'Artikelen laden…',
  steps: 'Stappen',
  website: 'Website van Velmar',
  mail: 'Schrijf naar support',
  linkRefused: 'De link ging niet open: {error}',
};
const pl: HelpScreenTexts = {
  nav: 'Pomoc',
  search: 'Szukaj w pomocy',
  searchPlaceholder: 'Szukaj w artykułach pomocy',
  none: 'Żaden artykuł nie pasuje do „{query}”.',
  choose: 'Wybierz artykuł z listy.',
  loading: 'Wczytywanie artykułów…',
  steps: 'Kroki',
  website: 'Strona Velmar',
  mail: 'Napisz do pomocy technicznej',
  linkRefused: 'Link się nie otworzył: {error}',
};
const pt: HelpScreenTexts = {
  nav: 'Ajuda',
  search: 'Pesquisar na ajuda',
  searchPlaceholder: 'Pesquisar nos artigos de ajuda',
  none: 'Nenhum artigo corresponde a «{query}».',
  choose: 'Escolha um artigo na lista.',
  loading: 'A carregar os artigos…',
  steps: 'Passos',
  website: 'Site da Velmar',
  mail: 'Escrever ao apoio',
  linkRefused: 'A ligação não abriu: {error}',
};

export type HelpScreenTextKey = keyof typeof en;
export const helpScreenTables: Record<LanguageCode, HelpScreenTexts> = { en, cs, de, es, fr, it, nl, pl, pt };

export function ht(key: HelpScreenTextKey, values?: Record<string, string | number>): string {
  return fillSlots(helpScreenTables[language.value]?.[key] ?? en[key], values);
}
