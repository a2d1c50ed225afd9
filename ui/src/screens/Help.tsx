import { useEffect, useState } from 'preact/hooks';
import { Globe, Mail, Search } from 'lucide-preact';
import { invoke } from '../bridge';
import { language, t } from '../locales';
import { ht } from '../locales/helpScreen';
import { at } from '../locales/agentSettings';
import { avt } from '../locales/avatars';
import { bt as boardText } from '../locales/boards';
import { bt as businessText } from '../locales/business';
import { ct } from '../locales/chatExtras';
import { dt } from '../locales/dashboard';
import { ft } from '../locales/files';
import { st as insightText } from '../locales/insights';
import { mkt } from '../locales/marketing';
import { mt } from '../locales/media';
import { pxt } from '../locales/media_pictures';
import { ot } from '../locales/organiser_data';
import { ph } from '../locales/phone';
import { pc } from '../locales/projectCard';
import { pubt } from '../locales/publishing';
import { rot } from '../locales/routing';
import { rt } from '../locales/runs';
import { se } from '../locales/scheduleEditor';
import { st as scheduleText } from '../locales/schedules';
import { tt } from '../locales/teams';
import { wt } from '../locales/workflows';
import { xt } from '../locales/workspaceExtras';
import { byCategory, fillLabels, helpQuery, helpTables, loadHelp, searchHelp, selectedArticle } from '../lib/help';
import { markMatches } from '../lib/conversations';
import { ListToggle } from '../components/ListToggle';
import { closeListWhenNarrow } from '../components/ListToggle';
import { notify } from '../components/Toasts';
import { messageOf } from '../lib/format';

// The window's own labels that help steps name, by placeholder: the steps
// name each screen and control with the text the window shows for it, so
// they stay true in every language.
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
    dashboard: t('navDashboard'),
    stats: t('navStats'),
    media: t('navMedia'),
    vision: boardText('navVision'),
    publishing: pubt('pubTitle'),
    help: ht('nav'),
    dashboardSettings: dt('settingsTitle'),
    refresh: dt('refresh'),
    // Chats
    newChat: t('newChat'),
    searchChats: t('searchChats'),
    stop: t('stop'),
    approve: t('approve'),
    reject: t('reject'),
    allowOnce: t('allowOnce'),
    allowAlways: t('allowAlways'),
    deny: t('permissionDeny'),
    copyAnswer: t('copyAnswer'),
    copyCode: t('copyCode'),
    runDetails: t('runDetails'),
    mergeChanges: t('mergeChanges'),
    discardChanges: t('discardChanges'),
    revertChanges: t('revertChanges'),
    exportChat: t('exportChat'),
    contextTitle: t('contextTitle'),
    summarizeNow: t('summarizeNow'),
    generatedImages: t('generatedImages'),
    dictate: t('dictate'),
    transcribeRecording: t('transcribeRecording'),
    moreOptions: rt('more'),
    quickAnswer: rt('quick'),
    effort: rt('effort'),
    routeAs: rt('role'),
    branchHere: rt('branchHere'),
    includeHistory: rt('includeHistory'),
    attachFiles: ft('attachFiles'),
    fileReveal: ft('fileReveal'),
    filters: ct('filters'),
    archiveChat: ct('archive'),
    archivedOnly: ct('archivedOnly'),
    addTag: ct('addTag'),
    plans: t('plans'),
    planNew: t('planNew'),
    planSave: t('planSave'),
    planRestore: t('planRestore'),
    proposals: t('inbox'),
    proposalAccept: t('proposalAccept'),
    startTeam: tt('startTeam'),
    teamConfirm: tt('confirm'),
    cancelTeam: tt('cancelTeam'),
    // Agents
    newAgent: t('newAgent'),
    describeAgent: t('describeAgent'),
    agentRole: t('agentRole'),
    agentPersonality: t('agentPersonality'),
    agentPermission: t('agentPermission'),
    autoApprove: t('autoApprove'),
    agentPersonalSetup: t('agentPersonalSetup'),
    agentMarketing: t('agentMarketing'),
    approvedPrograms: t('approvedPrograms'),
    addProgram: t('addProgram'),
    avatar: avt('avatar'),
    agentTools: at('tools'),
    toolWeb: at('toolWeb'),
    alwaysAllow: at('alwaysAllow'),
    runSettings: at('section'),
    isolated: at('isolated'),
    testCommand: at('testCommand'),
    advisor: at('advisor'),
    fallback: at('fallback'),
    agentHistory: at('history'),
    juniors: at('juniors'),
    agentPlugins: at('plugins'),
    rolePacks: t('rolePackTitle'),
    rolePackPreview: t('rolePackPreview'),
    rolePackApply: t('rolePackApply'),
    rolePackWriter: t('rolePackWriter'),
    rolePackReviewer: t('rolePackReviewer'),
    rolePackResearcher: t('rolePackResearcher'),
    skills: t('skillsTitle'),
    saveSkills: t('saveSkills'),
    nativeSkills: t('nativeSkills'),
    agentBrowser: t('agentBrowser'),
    agentBrowserOpen: t('agentBrowserOpen'),
    browserDownloads: t('browserDownloads'),
    // Projects and files
    newProject: t('newProject'),
    projectInstructions: t('projectInstructions'),
    projectCard: pc('title'),
    projectCardSave: pc('save'),
    devTools: t('devTools'),
    devToolsTerminal: t('devToolsTerminal'),
    devToolsFiles: t('devToolsFiles'),
    devToolsVscode: t('devToolsVscode'),
    devToolsGit: t('devToolsGit'),
    filesAdd: ft('filesAdd'),
    filesOpenFolder: ft('filesOpenFolder'),
    filesWorkFolder: ft('filesWorkFolder'),
    filesTerminal: ft('filesTerminal'),
    filesBrowse: ft('filesBrowse'),
    workFolder: ft('workFolderTitle'),
    workFolderChoose: ft('workFolderChoose'),
    workFolderPreview: ft('workFolderPreview'),
    workFolderApply: ft('workFolderApply'),
    cloudDrives: ft('cloudTitle'),
    // Accounts and connections
    addAccount: t('addAccount'),
    agentPrograms: t('agentProgramsGroup'),
    signIn: t('signIn'),
    signInTerminal: t('signInTerminal'),
    checkConnection: t('checkConnection'),
    statusDisconnected: t('statusDisconnected'),
    automatic: t('automatic'),
    modeEconomy: rot('modeEconomy'),
    accountPlan: t('accountPlan'),
    refreshMetadata: t('refreshMetadata'),
    serviceOllama: t('serviceOllama'),
    serviceLocal: t('serviceLocal'),
    routing: rot('title'),
    mailChannel: t('mailChannel'),
    connections: t('connections'),
    toolServers: t('toolServers'),
    localTools: t('localTools'),
    pluginsList: t('plugins'),
    pluginsInstall: t('pluginsInstall'),
    // Business
    businessProfile: businessText('title'),
    businessSave: businessText('save'),
    brandKit: pxt('brandTitle'),
    postingRhythm: mkt('rhythmTitle'),
    addChannel: pubt('pubAddChannel'),
    pubApprove: pubt('pubApprove'),
    mediaImport: mt('mediaImport'),
    // Automation
    newSchedule: scheduleText('newSchedule'),
    runNow: scheduleText('runNow'),
    kindWatch: scheduleText('kindWatch'),
    watchedPages: scheduleText('pages'),
    scheduleSave: scheduleText('save'),
    preset: se('preset'),
    presetBriefing: se('presetBriefing'),
    presetNews: se('presetNews'),
    presetSuggest: se('presetSuggest'),
    resume: se('resume'),
    workflows: wt('tabWorkflows'),
    newWorkflow: wt('newWorkflow'),
    addAgentStep: wt('addAgent'),
    addApprovalStep: wt('addApproval'),
    workflowSave: wt('save'),
    workflowStart: wt('start'),
    workflowApprove: wt('approve'),
    workflowReject: wt('reject'),
    workflowExport: wt('exportFile'),
    workflowImport: wt('importFile'),
    // Organiser
    todos: t('orgTodos'),
    todoAdd: t('todoAdd'),
    journal: t('orgJournal'),
    memory: t('orgMemory'),
    memoryAdd: t('memoryAdd'),
    ideas: t('orgIdeas'),
    ideasAdd: t('ideasAddButton'),
    knowledge: ot('knowledge'),
    docAdd: ot('docAdd'),
    calendars: ot('calendars'),
    calTry: ot('calTry'),
    calAdd: ot('calAdd'),
    contacts: ot('contacts'),
    contactsImport: ot('ctImport'),
    contactNew: ot('ctNew'),
    visionNew: boardText('visionNew'),
    visionAddCard: boardText('visionAddCard'),
    statsPeriod: insightText('statsPeriod'),
    // Settings
    appearance: t('appearance'),
    language: t('language'),
    compactNavigation: t('compactNavigation'),
    themeSystem: t('themeSystem'),
    themeLight: t('themeLight'),
    themeDark: t('themeDark'),
    appLock: t('appLock'),
    appLockNow: t('appLockNow'),
    backups: t('backups'),
    importChats: t('importTitle'),
    localSessions: t('localWorkTitle'),
    speech: t('speech'),
    speechDownload: t('speechDownload'),
    summaries: xt('summariesTitle'),
    summariesSwitch: xt('summariesSwitch'),
    phoneAccess: ph('title'),
    pairRelay: ph('pairRelay'),
    pairTailscale: ph('pairTailscale'),
    helpSection: insightText('helpTitle'),
    supportReport: insightText('helpSupportReport'),
    reportProblem: insightText('helpReportProblem'),
    problemReview: insightText('problemReview'),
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
