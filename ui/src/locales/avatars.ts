import { fillSlots, language, type LanguageCode } from './index';

// The avatar picker's texts in the nine interface languages.
const en = { avatar: 'Avatar', initial: 'The first letter of the name', own: 'Own picture', drawn: 'Drawn avatar {number}' };
type Texts = Record<keyof typeof en, string>;
export const avatarTables: Record<LanguageCode, Texts> = {
  en,
  cs: { avatar: 'Avatar', initial: 'První písmeno jména', own: 'Vlastní obrázek', drawn: 'Kreslený avatar {number}' },
  de: { avatar: 'Avatar', initial: 'Der erste Buchstabe des Namens', own: 'Eigenes Bild', drawn: 'Gezeichneter Avatar {number}' },
  es: { avatar: 'Avatar', initial: 'La primera letra del nombre', own: 'Imagen propia', drawn: 'Avatar dibujado {number}' },
  fr: { avatar: 'Avatar', initial: 'La première lettre du nom', own: 'Image personnelle', drawn: 'Avatar dessiné {number}' },
  it: { avatar: 'Avatar', initial: 'La prima lettera del nome', own: 'Immagine propria', drawn: 'Avatar disegnato {number}' },
  nl: { avatar: 'Avatar', initial: 'De eerste letter van de naam', own: 'Eigen afbeelding', drawn: 'Getekende avatar {number}' },
  pl: { avatar: 'Awatar', initial: 'Pierwsza litera imienia', own: 'Własny obraz', drawn: 'Rysowany awatar {number}' },
  pt: { avatar: 'Avatar', initial: 'A primeira letra do nome', own: 'Imagem própria', drawn: 'Avatar desenhado {number}' },
};
export function avt(key: keyof typeof en, values?: Record<string, string | number>): string {
  return fillSlots(avatarTables[language.value]?.[key] ?? en[key], values);
}
