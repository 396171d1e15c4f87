// The pieces of the main window about the program rather than a server: the add-panel form,
// the app settings dialog and the update banner and row.

import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { addPanel, appInfo, errorText, testNotification, updateCheck, updateInstall } from '../bridge';
import type { AppInfo, PanelProfile, Settings, UpdateInfo } from '../bridge/types';
import { uiText } from '../i18n';
import { DialogFrame, ErrorLine } from '../frame/DialogFrame';
import { fmt } from '../frame/fmt';
import { ADMIN_KEY_PREFIX, CLIENT_KEY_PREFIX } from './PanelHome';
import { BackupDialog, type BackupMode } from './BackupDialog';

export const UPDATE_HOST = 'updates.vorn.app';
export const FIRST_CHECK_MS = 15_000;
export const CHECK_EVERY_MS = 21_600_000;

// app_info is answered at once and never changes while the page lives
let infoOnce: Promise<AppInfo> | null = null;
export function programInfo(): Promise<AppInfo> {
  infoOnce ??= appInfo().catch((e: unknown) => {
    infoOnce = null;
    throw e;
  });
  return infoOnce;
}

const PLATFORM_NAMES: Record<string, string> = { linux: 'Linux', windows: 'Windows', macos: 'macOS' };

/** The name of the system the program runs on, for texts that name it. */
export function platformName(os: string | null): string {
  // until app_info answers, the browser's own idea of the system
  const id =
    os ?? (/Windows/.test(navigator.userAgent) ? 'windows' : /Mac/.test(navigator.userAgent) ? 'macos' : 'linux');
  return PLATFORM_NAMES[id] ?? id;
}

// ---- add-panel form

export interface AddPanelProps {
  onAdded: (panel: PanelProfile) => void;
  onCancel?: () => void;
  onRestore?: () => void;
  /** Shown in a dialog layer (from the rail or the palette) rather than on the splash. */
  asDialog?: boolean;
}

export function AddPanelForm({ onAdded, onCancel, onRestore, asDialog }: AddPanelProps) {
  const [name, setName] = useState('');
  const [url, setUrl] = useState('https://');
  const [clientKey, setClientKey] = useState('');
  const [adminKey, setAdminKeyText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      const admin = adminKey.trim();
      const panel = await addPanel(name, url, clientKey, admin === '' ? null : admin);
      onAdded(panel);
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  const fields = (
    <>
      <h2>{uiText('Ajouter un panel')}</h2>
      <label>
        <span>{uiText('Nom')}</span>
        <input
          type="text"
          required
          autofocus
          data-autofocus
          placeholder={uiText('Mon hébergeur')}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <label>
        <span>{uiText('URL du panel')}</span>
        <input
          type="text"
          required
          placeholder="https://panel.example.com"
          value={url}
          onInput={(e) => setUrl(e.currentTarget.value)}
        />
      </label>
      <label>
        <span>{uiText('Clé API client')}</span>
        <input
          type="password"
          required
          autocomplete="off"
          spellcheck={false}
          placeholder={CLIENT_KEY_PREFIX + '…'}
          value={clientKey}
          onInput={(e) => setClientKey(e.currentTarget.value)}
        />
      </label>
      <label>
        <span>{uiText('Clé admin — optionnelle')}</span>
        <input
          type="password"
          autocomplete="off"
          spellcheck={false}
          placeholder={uiText(ADMIN_KEY_PREFIX + '… (administrateurs du panel)')}
          value={adminKey}
          onInput={(e) => setAdminKeyText(e.currentTarget.value)}
        />
      </label>
      <p class="hint">
        {uiText(
          "La clé client est créée dans le panel, sous Compte → Identifiants API ; la clé admin sous Admin → Application API. Les clés sont stockées dans le coffre de l'OS, jamais en clair sur le disque.",
        )}
      </p>
      <ErrorLine text={error} />
      {onRestore && (
        <p class="hint">
          {uiText('Tu réinstalles ?')}{' '}
          <button type="button" class="link" onClick={onRestore}>
            {uiText('Restaurer une sauvegarde…')}
          </button>
        </p>
      )}
      <div class="actions">
        {onCancel && (
          <button type="button" class="btn" disabled={busy} onClick={onCancel}>
            {uiText('Annuler')}
          </button>
        )}
        <button type="submit" class="btn primary" disabled={busy}>
          {busy ? uiText('Vérification…') : uiText('Ajouter')}
        </button>
      </div>
    </>
  );
  if (!asDialog)
    return (
      <form class="add-panel" onSubmit={submit}>
        {fields}
      </form>
    );
  return (
    // while the panel is checked, Escape does what "Annuler" does then: nothing, since the panel is
    // added whatever happens to the form
    <DialogFrame class="add-panel" onEscape={busy || !onCancel ? () => {} : onCancel} onSubmit={submit}>
      {fields}
    </DialogFrame>
  );
}

// ---- update piece

type UpdateStatus =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'found'; update: UpdateInfo }
  | { kind: 'none' }
  | { kind: 'installing'; update: UpdateInfo; done: number; total: number | null }
  | { kind: 'error'; message: string };

type Installing = Extract<UpdateStatus, { kind: 'installing' }>;

// One install at a time for the whole page: the banner and the settings row show the same download, and
// no check replaces it or offers Install again while it runs.
let installing: Installing | null = null;
const installWatchers = new Set<(s: Installing | null) => void>();
function setInstalling(s: Installing | null): void {
  installing = s;
  for (const watch of installWatchers) watch(s);
}

function useUpdate(auto: boolean) {
  const [own, setOwn] = useState<UpdateStatus>({ kind: 'idle' });
  const [shared, setShared] = useState<Installing | null>(installing);

  useEffect(() => {
    installWatchers.add(setShared);
    setShared(installing);
    return () => {
      installWatchers.delete(setShared);
    };
  }, []);

  const check = async (byHand: boolean) => {
    if (installing) return;
    if (byHand) setOwn({ kind: 'checking' });
    try {
      const found = await updateCheck();
      setOwn(found ? { kind: 'found', update: found } : { kind: 'none' });
    } catch (e) {
      if (byHand) setOwn({ kind: 'error', message: errorText(e) });
    }
  };

  useEffect(() => {
    if (!auto) return;
    let interval = 0;
    const first = window.setTimeout(() => {
      void check(false);
      interval = window.setInterval(() => void check(false), CHECK_EVERY_MS);
    }, FIRST_CHECK_MS);
    return () => {
      window.clearTimeout(first);
      window.clearInterval(interval);
    };
  }, [auto]);

  const install = async (update: UpdateInfo) => {
    if (installing) return;
    setInstalling({ kind: 'installing', update, done: 0, total: null });
    try {
      await updateInstall((done, total) => setInstalling({ kind: 'installing', update, done, total }));
    } catch (e) {
      setOwn({ kind: 'error', message: errorText(e) });
    } finally {
      setInstalling(null);
    }
  };

  const status: UpdateStatus = shared ?? own;
  return { status, check, install };
}

function UpdateText({ status, onInstall }: { status: UpdateStatus; onInstall: (u: UpdateInfo) => void }) {
  switch (status.kind) {
    case 'found':
      return (
        <div class="update-found">
          <span>{uiText('Vorn {0} est disponible (tu as la {1}).', status.update.version, status.update.current)}</span>
          {status.update.notes && <p class="update-notes">{status.update.notes}</p>}
          <button type="button" class="btn primary small" onClick={() => onInstall(status.update)}>
            {uiText('Installer et redémarrer')}
          </button>
        </div>
      );
    case 'installing': {
      const amount =
        status.total !== null && status.total !== 0
          ? `${Math.round((status.done / status.total) * 100)} %`
          : fmt.size(status.done);
      return (
        <span>
          {uiText('Téléchargement de Vorn {0}…', status.update.version)} {amount}
        </span>
      );
    }
    case 'checking':
      return <span class="muted">{uiText("Recherche d'une mise à jour…")}</span>;
    case 'none':
      return <span class="muted">{uiText('Vorn est à jour.')}</span>;
    case 'error':
      return <span class="error">{status.message}</span>;
    default:
      return null;
  }
}

export function UpdateBanner() {
  const { status, install } = useUpdate(true);
  const [dismissed, setDismissed] = useState(false);
  if (dismissed || (status.kind !== 'found' && status.kind !== 'installing' && status.kind !== 'error')) return null;
  return (
    <div class="update-banner" role="status">
      <UpdateText status={status} onInstall={install} />
      {status.kind !== 'installing' && (
        <button type="button" class="mini" aria-label={uiText('Masquer')} onClick={() => setDismissed(true)}>
          ✕
        </button>
      )}
    </div>
  );
}

function UpdateRow() {
  const { status, check, install } = useUpdate(false);
  return (
    <div class="update-row">
      <button
        type="button"
        class="btn"
        disabled={status.kind === 'checking' || status.kind === 'installing'}
        onClick={() => void check(true)}
      >
        {uiText('Rechercher une mise à jour')}
      </button>
      <UpdateText status={status} onInstall={install} />
    </div>
  );
}

// ---- app settings

export interface AppSettingsProps {
  settings: Settings;
  onSettings: (settings: Settings) => void;
  onClose: () => void;
  onImported: () => void;
  onAlerts: () => void;
  onAutomations: () => void;
}

function Radio<T extends string>(props: {
  name: string;
  value: T;
  current: string;
  onPick: (v: T) => void;
  lang?: string;
  children: JSX.Element | string;
}) {
  return (
    <label class="check" lang={props.lang}>
      <input
        type="radio"
        name={props.name}
        checked={props.current === props.value}
        onChange={() => props.onPick(props.value)}
      />
      {props.children}
    </label>
  );
}

export function AppSettingsDialog({
  settings,
  onSettings,
  onClose,
  onImported,
  onAlerts,
  onAutomations,
}: AppSettingsProps) {
  const [backup, setBackup] = useState<BackupMode | null>(null);
  const [version, setVersion] = useState('');
  const [os, setOs] = useState<string | null>(null);
  const [notifyError, setNotifyError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    programInfo().then(
      (info) => {
        if (!live) return;
        setVersion(uiText('Vorn {0} · {1}', info.version, info.os));
        setOs(info.os);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const change = <K extends keyof Settings>(key: K, value: Settings[K]) => onSettings({ ...settings, [key]: value });
  const themeLabel = uiText('Comme Windows').replace('Windows', platformName(os));

  const test = async () => {
    setNotifyError(null);
    try {
      await testNotification();
    } catch (e) {
      setNotifyError(errorText(e));
    }
  };

  return (
    <DialogFrame class="wide app-settings" onEscape={onClose}>
      <h2>{uiText('Paramètres de Vorn')}</h2>

      <div class="section">
        <h3>{uiText('Apparence')}</h3>
        <div class="radio-row" role="radiogroup" aria-label={uiText('Thème')}>
          <span class="radio-caption">{uiText('Thème')}</span>
          <Radio name="theme" value="system" current={settings.theme} onPick={(v) => change('theme', v)}>
            {themeLabel}
          </Radio>
          <Radio name="theme" value="light" current={settings.theme} onPick={(v) => change('theme', v)}>
            {uiText('☀ Clair')}
          </Radio>
          <Radio name="theme" value="dark" current={settings.theme} onPick={(v) => change('theme', v)}>
            {uiText('☾ Sombre')}
          </Radio>
        </div>
        <div class="radio-row" role="radiogroup" aria-label={uiText('Langue')}>
          <span class="radio-caption">{uiText('Langue')}</span>
          <Radio name="lang" value="fr" lang="fr" current={settings.language} onPick={(v) => change('language', v)}>
            Français
          </Radio>
          <Radio name="lang" value="en" lang="en" current={settings.language} onPick={(v) => change('language', v)}>
            English
          </Radio>
        </div>
      </div>

      <div class="section">
        <h3>{uiText('Notifications et zone de notification')}</h3>
        <label class="check">
          <input
            type="checkbox"
            checked={settings.notify_stopped}
            onChange={(e) => change('notify_stopped', e.currentTarget.checked)}
          />
          {uiText("Prévenir quand un serveur s'arrête de façon inattendue")}
        </label>
        <label class="check">
          <input
            type="checkbox"
            checked={settings.notify_started}
            onChange={(e) => change('notify_started', e.currentTarget.checked)}
          />
          {uiText('Prévenir quand un serveur démarre')}
        </label>
        <label class="check">
          <input
            type="checkbox"
            checked={settings.close_to_tray}
            onChange={(e) => change('close_to_tray', e.currentTarget.checked)}
          />
          {uiText('Fermer la fenêtre garde Vorn actif dans la zone de notification')}
        </label>
        <p class="hint">
          {uiText(
            "Les arrêts et démarrages demandés depuis Vorn ne déclenchent pas de notification. La cloche 🔔 d'un serveur coupe ses notifications (",
          )}
          {settings.muted.length}{' '}
          {uiText(
            "serveur(s) en sourdine). Vorn surveille tes panels toutes les 30 secondes, même fenêtre fermée ; « Quitter » dans le menu de l'icône arrête la surveillance.",
          )}
        </p>
        <div class="update-row">
          <button type="button" class="btn" onClick={test}>
            {uiText('Tester une notification')}
          </button>
          {notifyError && <span class="error">{notifyError}</span>}
        </div>
      </div>

      <div class="section">
        <h3>{uiText("Règles d'alerte")}</h3>
        <p class="hint">
          {uiText(
            'CPU ou mémoire trop hauts, disque presque plein, serveur vide, arrêt inattendu : prévenir sur le bureau ou sur Discord / un webhook HTTP.',
          )}
        </p>
        <button type="button" class="btn" onClick={onAlerts}>
          {uiText("🔔 Gérer les règles d'alerte…")}
        </button>
      </div>

      <div class="section">
        <h3>{uiText('Automatisations')}</h3>
        <p class="hint">
          {uiText(
            "Des suites d'actions sans code (prévenir, redémarrer, attendre, webhook), lancées à la main, à heure fixe ou sur une alerte.",
          )}
        </p>
        <button type="button" class="btn" onClick={onAutomations}>
          {uiText('⚙ Gérer les automatisations…')}
        </button>
      </div>

      <div class="section">
        <h3>{uiText('Sauvegarde et restauration')}</h3>
        <p class="hint">
          {uiText(
            'Exporte tous tes réglages dans un fichier chiffré (panels, clés API, dossiers, raccourcis, notifications, alertes, webhooks et automatisations) pour les retrouver après une réinstallation ou sur un autre ordinateur.',
          )}
        </p>
        <div class="update-row">
          <button type="button" class="btn primary" onClick={() => setBackup('export')}>
            {uiText('Exporter une sauvegarde…')}
          </button>
          <button type="button" class="btn" onClick={() => setBackup('import')}>
            {uiText('Restaurer…')}
          </button>
        </div>
      </div>

      <div class="section">
        <h3>{uiText('Mises à jour')}</h3>
        <p class="hint">
          {uiText(
            `Vorn vérifie tout seul au lancement puis toutes les 6 heures sur ${UPDATE_HOST}. Chaque mise à jour est signée : une version modifiée serait refusée.`,
          )}
        </p>
        <UpdateRow />
      </div>

      <div class="actions between">
        <span class="muted">{version}</span>
        <button type="button" class="btn" onClick={onClose}>
          {uiText('Fermer')}
        </button>
      </div>
      {backup && <BackupDialog mode={backup} onClose={() => setBackup(null)} onImported={onImported} />}
    </DialogFrame>
  );
}
