import { useEffect, useState } from 'preact/hooks';
import { Globe, Mail, Search } from 'lucide-preact';
import { invoke } from '../bridge';
import { language, t } from '../locales';
import { ht } from '../locales/helpScreen';
import { byCategory, fillLabels, helpQuery, helpTables, loadHelp, searchHelp, selectedArticle } from '../lib/help';
import { markMatches } from '../lib/conversations';
import { ListToggle } from './Chats';
import { closeListWhenNarrow } from './Chats';
import { notify } from '../components/Toasts';
import { messageOf } from '../lib/format';

// The window's own labels that help steps name, by placeholder.
export function helpLabels(): Record<string, string> {
  return {
    accounts: t('navAccounts'),
    agents: t('navAgents'),
    chats: t('navChats'),
    projects: t('navProjects'),
    automation: t('navAutomation'),
    organiser: t('navOrganiser'),
    settings: t('navSettings'),
    files: t('navFiles'),
  };
}

function useHelpTable() {
  const code = language.value;
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    setError(null);
    loadHelp(code).catch((e) => setError(messageOf(e)));
  }, [code]);
  return { table: helpTables.value[code] ?? null, error };
}

function Marked({ text, query }: { text: string; query: string }) {
  return <>{markMatches(text, query).map((part, i) => (part.match ? <mark key={i}>{part.text}</mark> : part.text))}</>;
}

export function HelpColumn() {
  const { table, error } = useHelpTable();
  const query = helpQuery.value;
  const labels = helpLabels();
  const found = table ? searchHelp(table, query, labels) : [];
  return (
    <div class="column-body" data-list="help">
      <header class="column-head">
        <h2>{ht('nav')}</h2>
      </header>
      <div class="search" role="search">
        <Search size={16} aria-hidden="true" />
        <input
          type="search"
          name="helpSearch"
          aria-label={ht('search')}
          placeholder={ht('searchPlaceholder')}
          maxLength={200}
          value={query}
          onInput={(e) => (helpQuery.value = e.currentTarget.value)}
        />
      </div>
      {error ? <p class="column-empty">{error}</p> : null}
      {!table && !error ? <p class="column-empty" role="status">{ht('loading')}</p> : null}
      {table && !found.length ? <p class="column-empty" data-testid="help-none">{ht('none', { query: query.trim() })}</p> : null}
      {table
        ? byCategory(table, found).map((group) => (
            <section key={group.category} class="help-group" aria-labelledby={`help-cat-${group.category}`}>
              <h3 id={`help-cat-${group.category}`} class="help-category">
                {table.cats[group.category]}
              </h3>
              <ul class="simple-list">
                {group.keys.map((key) => (
                  <li key={key}>
                    <button
                      type="button"
                      class={`help-row ${selectedArticle.value === key ? 'active' : ''}`}
                      data-article={key}
                      aria-current={selectedArticle.value === key ? 'true' : undefined}
                      onClick={() => {
                        selectedArticle.value = key;
                        closeListWhenNarrow();
                      }}
                    >
                      <Marked text={table.a[key].t} query={query} />
                    </button>
                  </li>
                ))}
              </ul>
            </section>
          ))
        : null}
    </div>
  );
}

// Product links open through the backend, which refuses any other address;
// its refusal is shown as it words it.
function openProductLink(url: string) {
  invoke('open_link', { url }).catch((e) => notify(ht('linkRefused', { error: messageOf(e) }), 'error'));
}

export function HelpPane() {
  const { table } = useHelpTable();
  const key = selectedArticle.value;
  const article = table && key ? table.a[key] : null;
  const labels = helpLabels();
  return (
    <section class="pane help" aria-labelledby="help-title">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="help-title">{article ? article.t : ht('nav')}</h1>
          {article && table ? <span class="secondary">{table.cats[article.c]}</span> : null}
        </div>
      </header>
      <div class="help-body">
        {article ? (
          <article data-testid="help-article" data-article={key ?? ''}>
            <h2 class="sr-only">{ht('steps')}</h2>
            <ol class="help-steps">
              {article.s.map((step, i) => (
                <li key={i}>{fillLabels(step, labels)}</li>
              ))}
            </ol>
            {article.n ? <p class="hint">{fillLabels(article.n, labels)}</p> : null}
          </article>
        ) : (
          <div class="empty-state">
            <img src="/brand/velmar-app.svg" alt="Velmar" width={195} height={48} />
            <p>{ht('choose')}</p>
          </div>
        )}
        <div class="button-row help-links">
          <button type="button" class="button" data-action="open-website" onClick={() => openProductLink('https://velmar.app/')}>
            <Globe size={16} aria-hidden="true" /> {ht('website')}
          </button>
          <button type="button" class="button" data-action="mail-support" onClick={() => openProductLink('mailto:support@velmar.app')}>
            <Mail size={16} aria-hidden="true" /> {ht('mail')}
          </button>
        </div>
      </div>
    </section>
  );
}
