// The views that the frame shows once the boot screen leaves, and its dialogs: one module that
// the page fetches right after its first frame (see laterViews).

export { Home } from './Home';
export { PanelHome, PanelSettingsDialog } from './PanelHome';
export { Sidebar } from './Sidebar';
export { Palette } from './Palette';
export { AddPanelForm, AppSettingsDialog, UpdateBanner } from './ProgramDialogs';
export { BackupDialog } from './BackupDialog';
export { AlertRulesDialog } from './AlertRulesDialog';
export { AutomationsDialog } from './AutomationsDialog';
export { TransfersDock } from '../frame/TransfersDock';
