// A help-article table of one language: the nine category titles and the
// articles by key. Steps may hold {screen} placeholders that the Help screen
// fills with the window's own labels.
export type HelpCategory = 'start' | 'chat' | 'agents' | 'projects' | 'accounts' | 'business' | 'automation' | 'organize' | 'data';

export interface HelpArticle {
  c: HelpCategory;
  t: string;
  k: string;
  s: string[];
  n?: string;
}

export interface HelpTable {
  cats: Record<HelpCategory, string>;
  a: Record<string, HelpArticle>;
}

export const helpCategories: HelpCategory[] = ['start', 'chat', 'agents', 'projects', 'accounts', 'business', 'automation', 'organize', 'data'];
