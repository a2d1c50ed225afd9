import { fillSlots, textOf, type AreaKey } from './index';

// The texts of the Files screen, the working-folder settings and the
// composer's attachments; the language tables hold them under "files.".
export type FileTextKey = AreaKey<'files'>;

export function ft(key: FileTextKey, values?: Record<string, string | number>): string {
  return fillSlots(textOf(`files.${key}`), values);
}
