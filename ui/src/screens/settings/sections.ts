import type { FunctionComponent } from 'preact';
import { h } from 'preact';
import { workspace } from '../../status';
import { BackupsSettings } from '../BackupsSettings';
import { DashboardSettings } from '../Dashboard';
import { ConnectionsSettings } from '../ConnectionsSettings';
import { HelpSettings } from '../HelpSettings';
import { MailChannelSettings } from '../MailChannelSettings';
import { ImportSettings } from '../ImportSettings';
import { LocalToolsSettings, PluginsSettings } from '../LocalToolsSettings';
import { ChatgptProjectsImport, ExportPartsImport, LocalSessionsImport } from '../LocalSessions';
import { AppLockSettings, UpdateSettings } from '../SecuritySettings';
import { SpeechSettings } from '../SpeechSettings';
import { PhoneSettings } from '../PhoneSettings';
import { PromotionAccounts } from '../PromotionAccounts';
import { StorageSpace } from '../StorageSpace';
import { ToolServersSettings } from '../ToolServersSettings';
import { WorkingFolderSettings } from '../WorkingFolderSettings';
import { AgentFoldersSettings } from '../AgentFoldersSettings';
import { RoutingSettings } from '../RoutingSettings';
import { BusinessProfileSettings } from '../BusinessProfileSettings';
import { SummariesSettings } from '../SummariesSettings';
import { NotificationSettings } from '../NotificationSettings';

// Backups need an open workspace; the section stays away until it is ready.
const DashboardWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(DashboardSettings, {}) : null);
const BackupsWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(BackupsSettings, {}) : null);
const WorkingFolderWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(WorkingFolderSettings, {}) : null);
const ImportWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(ImportSettings, {}) : null);
const LocalSessionsWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(LocalSessionsImport, {}) : null);
const ExportPartsWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(ExportPartsImport, {}) : null);
const PromotionAccountsWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(PromotionAccounts, {}) : null);
const PhoneWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(PhoneSettings, {}) : null);
const ChatgptProjectsWhenReady: FunctionComponent = () => (workspace.value.kind === 'ready' ? h(ChatgptProjectsImport, {}) : null);

// The sections Settings shows between Language and About, in order. A new
// section is a component of its own (it renders its <section
// class="settings-group"> with an h2): import it here and add it to the list.
export const settingsSections: FunctionComponent[] = [
  NotificationSettings,
  StorageSpace,
  AppLockSettings,
  UpdateSettings,
  BackupsWhenReady,
  ImportWhenReady,
  LocalSessionsWhenReady,
  ExportPartsWhenReady,
  ChatgptProjectsWhenReady,
  DashboardWhenReady,
  MailChannelSettings,
  PromotionAccountsWhenReady,
  ConnectionsSettings,
  ToolServersSettings,
  LocalToolsSettings,
  PluginsSettings,
  WorkingFolderWhenReady,
  HelpSettings,
  SpeechSettings,
  PhoneWhenReady,
  AgentFoldersSettings,
  RoutingSettings,
  BusinessProfileSettings,
  SummariesSettings,
];
