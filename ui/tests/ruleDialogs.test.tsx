import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import type { AlertsReply, Automation, AutomationsReply, Rule, Webhook } from '../src/bridge/types';
import { NumberField } from '../src/frame/DialogFrame';
import { installDialogMachinery } from '../src/frame/dialogs';
import { AlertRulesDialog } from '../src/views/AlertRulesDialog';
import { AutomationsDialog } from '../src/views/AutomationsDialog';
import { minutesField, newRule } from '../src/views/alertRules';
import { stubNative, type Handler, type ScriptedNative } from './fixtures';

// ---- a scripted native side, the dialog machinery, and layout enough for focus

let native: ScriptedNative;
let handlers: Record<string, Handler>;
const calls = (command: string) => native.calls(command);
let uninstall = () => {};

beforeAll(() => {
  // jsdom lays nothing out: count an element as visible unless it sits under [hidden]
  Element.prototype.getClientRects = function (this: Element) {
    return (this.closest('[hidden]') ? [] : [{}]) as unknown as DOMRectList;
  };
});
beforeEach(() => {
  native = stubNative();
  handlers = native.handlers;
  document.body.innerHTML = '<div id="root"></div>';
  uninstall = installDialogMachinery(document);
});
afterEach(() => {
  act(() => render(null, document.getElementById('root')!));
  uninstall();
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise<void>((r) => setTimeout(r, 0));
    await frame();
    await frame();
  });
const boxes = () => [...root().querySelectorAll<HTMLElement>('.dialog')];
const box = () => boxes()[0];
const question = () => (boxes().length > 1 ? boxes()[boxes().length - 1] : null);
const buttonNamed = (name: string, within: ParentNode = root()) =>
  [...within.querySelectorAll('button')].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
const rowOf = (name: string) =>
  [...root().querySelectorAll<HTMLElement>('.al-row')].find((r) =>
    r.querySelector('.al-name')?.textContent?.includes(name),
  )!;
const titled = (title: string, within: ParentNode) =>
  [...within.querySelectorAll('button')].find((b) => b.title === title) as HTMLButtonElement;
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
/** Escape as the user presses it: on whatever has the focus. */
const escape = async () => {
  const target = document.activeElement ?? document.body;
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  });
  await settle();
};
const show = async (vnode: preact.VNode) => {
  await act(async () => render(vnode, root()));
  await settle();
};

// ---- alert rules and webhooks

const t = (s: string) => s;
const rule = (id: string, name: string, over: Partial<Rule> = {}): Rule => ({
  ...newRule('cpu', [], t, id),
  name,
  ...over,
});
const hook = (id: string, name: string): Webhook => ({ id, name, kind: 'discord', hint: `discord.com/…${id}` });

function alertBook(): AlertsReply {
  return {
    rules: [
      rule('r1', 'CPU haut', { webhooks: ['w1'] }),
      rule('r2', 'Disque', { metric: 'disk', enabled: false, webhooks: ['w1'] }),
    ],
    webhooks: [hook('w1', 'Salon alertes'), hook('w2', 'Salon vide')],
    status: {},
  };
}

async function showAlerts(onClose = () => {}) {
  let book = alertBook();
  handlers.alerts_get = () => book;
  handlers.alerts_save = (args) => {
    const saved = args as unknown as { rules: Rule[]; webhooks: { id: string; name: string }[] };
    book = {
      rules: saved.rules,
      webhooks: saved.webhooks.map((w) => ({ ...hook(w.id, w.name) })),
      status: {},
    };
    return book;
  };
  await show(<AlertRulesDialog panels={[]} servers={[]} onClose={onClose} />);
}

describe('alert rules dialog', () => {
  it('draws each row with its name over its summary, and a disabled rule greyed', async () => {
    await showAlerts();
    const cpu = rowOf('CPU haut');
    expect(cpu.querySelector('.al-name')!.textContent).toBe('CPU haut');
    expect(cpu.querySelector('.al-sub')!.textContent).toBe('CPU > 90 % pendant 5 min · Tous les serveurs');
    expect(cpu.classList.contains('off')).toBe(false);
    expect(rowOf('Disque').classList.contains('off')).toBe(true);
    // the webhook's hint stands beside its name, its status on a line of its own
    const w1 = rowOf('Salon alertes');
    expect(w1.querySelector('.al-name')!.textContent).toBe('Salon alertesDiscorddiscord.com/…w1');
    expect(w1.querySelector('.al-sub')!.textContent).toBe('Jamais utilisé');
  });

  it('asks before deleting a rule: cancelling keeps it, confirming saves the book without it', async () => {
    await showAlerts();
    await click(titled('Supprimer', rowOf('CPU haut')));
    expect(question()!.textContent).toContain('Supprimer la règle « CPU haut » ?');
    expect(buttonNamed('OK', question()!).className).toBe('btn danger');
    await click(buttonNamed('Annuler', question()!));
    expect(question()).toBeNull();
    expect(calls('alerts_save')).toHaveLength(0);
    expect(rowOf('CPU haut')).toBeDefined();

    await click(titled('Supprimer', rowOf('CPU haut')));
    await click(buttonNamed('OK', question()!));
    expect(calls('alerts_save')).toHaveLength(1);
    expect((calls('alerts_save')[0].args.rules as Rule[]).map((r) => r.id)).toEqual(['r2']);
    expect(rowOf('CPU haut')).toBeUndefined();
  });

  it.each([
    ['Salon alertes', 'Supprimer le webhook « Salon alertes » ? Il sera retiré de 2 règle(s).', 'w2'],
    ['Salon vide', 'Supprimer le webhook « Salon vide » ?', 'w1'],
  ])('asks before deleting the webhook %s, then saves without it', async (name, text, kept) => {
    await showAlerts();
    await click(titled('Supprimer', rowOf(name)));
    expect(question()!.querySelector('p')!.textContent).toBe(text);
    await click(buttonNamed('OK', question()!));
    const args = calls('alerts_save')[0].args as { rules: Rule[]; webhooks: Webhook[] };
    expect(args.webhooks.map((w) => w.id)).toEqual([kept]);
    // the rules no longer name a webhook that goes
    expect(args.rules.every((r) => r.webhooks.every((id) => id === kept))).toBe(true);
  });

  it.each([
    ['the rule editor', () => titled('Modifier', rowOf('CPU haut')), '.al-editor select'],
    ['the webhook form', () => buttonNamed('＋ Ajouter un webhook'), '.sub-form input[type="text"]'],
  ])(
    'gives %s the focus as it shows, before any frame, so that keys typed at once land in it',
    async (_, opener, field) => {
      await showAlerts();
      // the page's own scheduling, outside act(): the render and the mutation records, no frame
      opener().click();
      for (let i = 0; i < 5; i++) await Promise.resolve();
      expect(document.activeElement).toBe(root().querySelector(field));
      await settle();
    },
  );

  it('keeps the focus in the dialog on every face; Escape goes back from the editor, closes the list face', async () => {
    const onClose = vi.fn();
    await showAlerts(onClose);
    // the rule editor
    await click(titled('Modifier', rowOf('CPU haut')));
    expect(box().querySelector('h2')!.textContent).toBe('Modifier la règle');
    expect(box().contains(document.activeElement)).toBe(true);
    await escape();
    expect(box().querySelector('h2')!.textContent).toBe("Règles d'alerte");
    expect(box().contains(document.activeElement)).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    // after a delete the focused button is gone with its row: Escape still closes
    await click(titled('Supprimer', rowOf('CPU haut')));
    await click(buttonNamed('OK', question()!));
    expect(box().contains(document.activeElement)).toBe(true);
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('closes the dialog on Escape with the webhook form open, dropping the form unsaved', async () => {
    const onClose = vi.fn();
    await showAlerts(onClose);
    await click(buttonNamed('＋ Ajouter un webhook'));
    const name = box().querySelector<HTMLInputElement>('.sub-form input[type="text"]')!;
    expect(document.activeElement).toBe(name);
    await act(async () => {
      name.value = 'Salon';
      name.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(calls('alerts_save')).toHaveLength(0);
  });
});

// ---- automations

const automation = (id: string, name: string, over: Partial<Automation> = {}): Automation => ({
  id,
  name,
  enabled: true,
  trigger: { kind: 'manual' },
  steps: [{ kind: 'wait', seconds: 60 }],
  ...over,
});

async function showAutomations(onClose = () => {}) {
  let list: AutomationsReply = {
    automations: [
      automation('a1', 'Redémarrage'),
      automation('a2', 'Ancienne', { enabled: false, trigger: { kind: 'schedule', time: '04:00', days: [0, 4] } }),
    ],
    status: {},
  };
  handlers.automations_get = () => list;
  handlers.alerts_get = () => ({ rules: [], webhooks: [], status: {} });
  handlers.automations_save = (args) => {
    list = { automations: args.automations as Automation[], status: {} };
    return list;
  };
  await show(<AutomationsDialog servers={[]} onClose={onClose} />);
}

describe('automations dialog', () => {
  it('greys a disabled automation and puts its summary under its name', async () => {
    await showAutomations();
    expect(rowOf('Ancienne').classList.contains('off')).toBe(true);
    expect(rowOf('Ancienne').querySelector('.al-sub')!.textContent).toBe('Lun, Ven à 04:00 · 1 étape');
    expect(rowOf('Redémarrage').classList.contains('off')).toBe(false);
  });

  it('asks before deleting an automation, and saves the list without it', async () => {
    await showAutomations();
    await click(titled('Supprimer', rowOf('Redémarrage')));
    expect(question()!.querySelector('p')!.textContent).toBe("Supprimer l'automatisation « Redémarrage » ?");
    expect(buttonNamed('OK', question()!).className).toBe('btn danger');
    await click(buttonNamed('Annuler', question()!));
    expect(calls('automations_save')).toHaveLength(0);
    await click(titled('Supprimer', rowOf('Redémarrage')));
    await click(buttonNamed('OK', question()!));
    expect((calls('automations_save')[0].args.automations as Automation[]).map((a) => a.id)).toEqual(['a2']);
    expect(rowOf('Redémarrage')).toBeUndefined();
  });

  it('focuses the name in the editor, marks the chosen trigger and days, numbers steps once', async () => {
    const onClose = vi.fn();
    await showAutomations(onClose);
    await click(titled('Modifier', rowOf('Ancienne')));
    expect(document.activeElement).toBe(box().querySelector('input[type="text"]'));
    const chosen = [...box().querySelectorAll('[aria-checked="true"], [aria-pressed="true"]')];
    expect(chosen.map((b) => [b.textContent, b.classList.contains('on')])).toEqual([
      ['🕑 À heure fixe', true],
      ['Lun', true],
      ['Ven', true],
    ]);
    expect(box().querySelectorAll('.on')).toHaveLength(3);
    expect(box().querySelector('.auto-step strong')!.textContent).toBe('1. Attendre');
    expect(box().querySelector('ol')!.classList.contains('auto-steps')).toBe(true);
    await escape();
    expect(box().querySelector('h2')!.textContent).toBe('Automatisations');
    expect(onClose).not.toHaveBeenCalled();
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

// ---- number fields

describe('number field', () => {
  function Holder({ reset }: { reset: number }) {
    const [value, setValue] = useState(5);
    return (
      <>
        <NumberField value={value} read={minutesField} onValue={setValue} />
        <output>{value}</output>
        <button type="button" onClick={() => setValue(reset)}>
          reset
        </button>
      </>
    );
  }
  const field = () => root().querySelector('input')!;
  const typeIn = async (text: string) => {
    await act(async () => {
      field().value = text;
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });
  };

  it('keeps what is typed while its owner holds the number, and shows a value its owner sets', async () => {
    await show(<Holder reset={30} />);
    await typeIn('');
    expect(field().value).toBe('');
    expect(root().querySelector('output')!.textContent).toBe('0');
    await typeIn('12');
    expect(field().value).toBe('12');
    expect(root().querySelector('output')!.textContent).toBe('12');
    await click(buttonNamed('reset'));
    expect(field().value).toBe('30');
  });
});
