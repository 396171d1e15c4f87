// What the page's first frame leaves out: the frame's views and dialogs, the server screen with its
// tabs, console and terminal, and the Admin view, each fetched after the boot screen is drawn.

import { later, laterView } from '../frame/later';

export const shellModule = later(() => import('./shellViews'));
export const serverModule = later(() => import('./server/ServerScreen'));
export const adminModule = later(() => import('./admin/AdminView'));
/** In the order the user meets them. */
export const LATER_MODULES = [shellModule, serverModule, adminModule];

export const Home = laterView(shellModule, (m) => m.Home);
export const PanelHome = laterView(shellModule, (m) => m.PanelHome);
export const PanelSettingsDialog = laterView(shellModule, (m) => m.PanelSettingsDialog);
export const Sidebar = laterView(shellModule, (m) => m.Sidebar);
export const Palette = laterView(shellModule, (m) => m.Palette);
export const AddPanelForm = laterView(shellModule, (m) => m.AddPanelForm);
export const AppSettingsDialog = laterView(shellModule, (m) => m.AppSettingsDialog);
export const UpdateBanner = laterView(shellModule, (m) => m.UpdateBanner);
export const BackupDialog = laterView(shellModule, (m) => m.BackupDialog);
export const AlertRulesDialog = laterView(shellModule, (m) => m.AlertRulesDialog);
export const AutomationsDialog = laterView(shellModule, (m) => m.AutomationsDialog);
export const TransfersDock = laterView(shellModule, (m) => m.TransfersDock);
export const ServerScreen = laterView(serverModule, (m) => m.ServerScreen);
export const AdminView = laterView(adminModule, (m) => m.AdminView);
