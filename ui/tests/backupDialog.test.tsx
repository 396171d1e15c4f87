import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { BackupDialog, backupFormError } from '../src/views/BackupDialog';

// What the native side answers: each shell operation and command by its address, a value or an Error.
let answers: Record<string, unknown> = {};
let calls: { url: string; body: unknown }[] = [];

beforeEach(() => {
  answers = {};
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, body: JSON.parse(init.body as string) });
      const a = answers[url] ?? null;
      if (a instanceof Error) return new Response(JSON.stringify(a.message), { status: 400 });
      return new Response(JSON.stringify(a), { status: 200 });
    }),
  );
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  // inside act, so that the unmount's effects run now and no timer of theirs outlives the test file
  act(() => render(null, document.getElementById('root')!));
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const inputs = () => [...root().querySelectorAll('input')];
const text = () => root().textContent ?? '';
function type(el: HTMLInputElement, v: string) {
  act(() => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
async function submit() {
  await act(async () => {
    root()
      .querySelector('form')!
      .dispatchEvent(new Event('submit', { cancelable: true }));
  });
  // the answers are promises: let them settle
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe('backup form checks', () => {
  it.each([
    ['export', '123456789', '123456789', null, 'Le mot de passe doit faire au moins 10 caractères'],
    ['export', 'éééééééééé', 'éééééééééé', null, null],
    ['export', '1234567890', '1234567891', null, 'Les deux mots de passe ne correspondent pas'],
    ['export', '          ', '          ', null, null],
    ['import', 'x', '', null, "Choisis d'abord un fichier de sauvegarde"],
    ['import', 'x', '', '/a/b.vorn', null],
  ] as const)('%s %j', (mode, password, confirmation, path, message) => {
    expect(backupFormError(mode, password, confirmation, path)).toBe(message);
  });
});

describe('backup dialog', () => {
  it('refuses a short password before anything, and keeps the fields when the save dialog is cancelled', async () => {
    act(() => render(<BackupDialog mode="export" onClose={() => {}} />, root()));
    expect(text()).toContain('Mot de passe (10 caractères minimum)');
    type(inputs()[0], '123456789');
    type(inputs()[1], '123456789');
    await submit();
    expect(text()).toContain('Le mot de passe doit faire au moins 10 caractères');
    expect(calls).toEqual([]);

    type(inputs()[0], '1234567890');
    type(inputs()[1], '1234567890');
    await submit();
    expect(calls.map((c) => c.url)).toEqual(['/shell/dialog_save']);
    expect(calls[0].body).toEqual({
      defaultPath: 'vorn-sauvegarde.vorn',
      filters: [{ name: 'Sauvegarde Vorn', extensions: ['vorn'] }],
    });
    expect(inputs()[0].value).toBe('1234567890');
    expect(inputs()[1].value).toBe('1234567890');
    expect(root().querySelector<HTMLButtonElement>('button[type=submit]')!.disabled).toBe(false);
    expect(root().querySelector('.error')).toBeNull();
  });

  it('exports to the chosen place and tells how many panels went without their key', async () => {
    answers['/shell/dialog_save'] = '/home/u/vorn-sauvegarde.vorn';
    answers['/ipc/export_backup'] = { panels: 3, withoutKey: 1 };
    act(() => render(<BackupDialog mode="export" onClose={() => {}} />, root()));
    type(inputs()[0], 'un mot de passe');
    type(inputs()[1], 'un mot de passe');
    await submit();
    expect(calls[1]).toEqual({
      url: '/ipc/export_backup',
      body: { path: '/home/u/vorn-sauvegarde.vorn', passphrase: 'un mot de passe' },
    });
    expect(text()).toContain(
      "Sauvegarde créée : 3 panel(s) avec leurs clés, dossiers et raccourcis. Attention : la clé de 1 panel(s) n'a pas pu être lue dans le coffre et n'est pas incluse.",
    );
    expect(inputs()).toEqual([]);
  });

  it('restores only a chosen file, shows a refusal as it comes, then the counts', async () => {
    const imported = vi.fn();
    act(() => render(<BackupDialog mode="import" onClose={() => {}} onImported={imported} />, root()));
    expect(text()).toContain('Aucun fichier choisi');
    type(inputs()[0], 'court');
    await submit();
    expect(text()).toContain("Choisis d'abord un fichier de sauvegarde");
    expect(calls).toEqual([]);

    answers['/shell/dialog_open'] = '/media/cle/vorn.vorn';
    await act(async () => {
      root().querySelector<HTMLButtonElement>('.file-row button')!.click();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(text()).toContain('/media/cle/vorn.vorn');
    expect(root().querySelector('.error')).toBeNull();

    answers['/ipc/import_backup'] = new Error('Mot de passe incorrect ou fichier modifié');
    await submit();
    expect(text()).toContain('Mot de passe incorrect ou fichier modifié');
    expect(imported).not.toHaveBeenCalled();

    answers['/ipc/import_backup'] = { added: 2, updated: 1 };
    await submit();
    expect(calls.at(-1)).toEqual({
      url: '/ipc/import_backup',
      body: { path: '/media/cle/vorn.vorn', passphrase: 'court' },
    });
    expect(text()).toContain('Restauration terminée : 2 panel(s) ajouté(s), 1 mis à jour.');
    expect(imported).toHaveBeenCalledTimes(1);
  });
});
