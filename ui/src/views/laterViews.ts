// What the page's first frame leaves out: the frame's views and dialogs, fetched once the boot screen's
// first moments have passed (see App), and the server screen with its tabs, console and terminal, and
// the Admin view, fetched once the boot screen has left (or when first shown). A module that cannot be
// fetched is told where its views would fill the window; dialogs and small parts stay away.

import { failedContent, failedInline, later, laterView } from '../frame/later';

export const shellModule = later(() => import('./shellViews'));
export const serverModule = later(() => import('./server/ServerScreen'));
export const adminModule = later(() => import('./admin/AdminView'));
/** What shows once the boot screen leaves: the boot waits for it. */
export const BOOT_MODULES = [shellModule];
/**
 * The rest, in the order the user meets them: fetched once the boot screen has left, so that neither
 * its first moments (its animation, a screen reader's first look) nor its floor wait behind them.
 */
export const BACKGROUND_MODULES = [serverModule, adminModule];

export const Home = laterView(shellModule, (m) => m.Home, failedContent);
export const PanelHome = laterView(shellModule, (m) => m.PanelHome, failedContent);
export const PanelSettingsDialog = laterView(shellModule, (m) => m.PanelSettingsDialog);
export const Sidebar = laterView(shellModule, (m) => m.Sidebar);
export const Palette = laterView(shellModule, (m) => m.Palette);
export const AddPanelForm = laterView(
  shellModule,
  (m) => m.AddPanelForm,
  (p) => (p.asDialog ? null : failedInline()),
);
export const AppSettingsDialog = laterView(shellModule, (m) => m.AppSettingsDialog);
export const UpdateBanner = laterView(shellModule, (m) => m.UpdateBanner);
export const BackupDialog = laterView(shellModule, (m) => m.BackupDialog);
export const AlertRulesDialog = laterView(shellModule, (m) => m.AlertRulesDialog);
export const AutomationsDialog = laterView(shellModule, (m) => m.AutomationsDialog);
export const TransfersDock = laterView(shellModule, (m) => m.TransfersDock);
export const ServerScreen = laterView(serverModule, (m) => m.ServerScreen, failedContent);
export const AdminView = laterView(adminModule, (m) => m.AdminView, failedContent);
