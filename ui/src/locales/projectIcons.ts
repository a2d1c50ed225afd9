import { fillSlots, language, type LanguageCode } from './index';

// The project icon picker's own texts in the nine interface languages.
const en = { auto: 'From the name', autoHint: 'The first icon follows the project’s name; pick another to keep it.' };
type Texts = Record<keyof typeof en, string>;
const tables: Record<LanguageCode, Texts> = {
  en,
  cs: { auto: 'Podle názvu', autoHint: 'První ikona se řídí názvem projektu; vyberte jinou, aby zůstala.' },
  de: { auto: 'Nach dem Namen', autoHint: 'Das erste Symbol folgt dem Projektnamen; wählen Sie ein anderes, damit es bleibt.' },
  es: { auto: 'Según el nombre', autoHint: 'El primer icono sigue el nombre del proyecto; elija otro para fijarlo.' },
  fr: { auto: 'D’après le nom', autoHint: 'La première icône suit le nom du projet ; choisissez-en une autre pour la garder.' },
  it: { auto: 'Dal nome', autoHint: 'La prima icona segue il nome del progetto; scegline un’altra per tenerla.' },
  nl: { auto: 'Volgens de naam', autoHint: 'Het eerste pictogram volgt de projectnaam; kies een ander om het te houden.' },
  pl: { auto: 'Według nazwy', autoHint: 'Pierwsza ikona wynika z nazwy projektu; wybierz inną, aby ją zachować.' },
  pt: { auto: 'Pelo nome', autoHint: 'O primeiro ícone segue o nome do projeto; escolha outro para o manter.' },
};
export const projectIconTables = tables;
export function pt(key: keyof typeof en, values?: Record<string, string | number>): string {
  return fillSlots(tables[language.value]?.[key] ?? en[key], values);
}
