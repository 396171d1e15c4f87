// The automation editor's steps keep their elements, and the focus, when they move or when another
// step goes; their keys stay out of the automation that is saved.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useState } from 'preact/hooks';
import type { Automation } from '../src/bridge/types';
import { AutomationEditor } from '../src/views/AutomationEditor';

const notify = (message: string) => ({ kind: 'notify' as const, message });
const start: Automation = {
  id: 'a1',
  name: 'Annonces',
  enabled: true,
  trigger: { kind: 'manual' },
  steps: [notify('a'), notify('b'), notify('c')],
};

let changes: Automation[] = [];
function Holder() {
  const [a, setA] = useState(start);
  return (
    <AutomationEditor
      automation={a}
      title="Annonces"
      onChange={(next) => {
        changes.push(next);
        setA(next);
      }}
      servers={[]}
      rules={[]}
      webhooks={[]}
    />
  );
}

beforeEach(() => {
  changes = [];
  document.body.innerHTML = '<div id="root"></div>';
  act(() => render(<Holder />, root()));
});
afterEach(() => {
  act(() => render(null, root()));
});

const root = () => document.getElementById('root')!;
const named = (label: string) => root().querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
const messages = () => [...root().querySelectorAll<HTMLInputElement>('.auto-step input')].map((i) => i.value);
/** The message of the step that holds the focus. */
const focusedStep = () => document.activeElement?.closest('.auto-step')?.querySelector('input')?.value;
const press = (button: HTMLButtonElement) =>
  act(() => {
    button.focus();
    button.click();
  });

describe('automation editor steps', () => {
  it.each([
    // the pressed button, the order after, where the focus is then
    ["Monter l'étape 3", ['a', 'c', 'b'], "Monter l'étape 2"],
    ["Descendre l'étape 1", ['b', 'a', 'c'], "Descendre l'étape 2"],
    // at the end it reaches, the button is disabled: the focus goes to the step's other one
    ["Monter l'étape 2", ['b', 'a', 'c'], "Descendre l'étape 1"],
    ["Descendre l'étape 2", ['a', 'c', 'b'], "Monter l'étape 3"],
  ])('%s: the step moves with its field and keeps the focus', async (pressed, order, focused) => {
    const moving = named(pressed).closest('.auto-step')!.querySelector('input')!;
    await press(named(pressed));
    expect(messages()).toEqual(order);
    expect(document.activeElement).toBe(named(focused));
    expect(focusedStep()).toBe(moving.value);
    // the very field that moved: what is typed in it stays with its step
    expect(moving.isConnected).toBe(true);
  });

  it('removing a step takes its own elements away: pressing again where the focus is removes nothing more', async () => {
    const removing = named("Retirer l'étape 1");
    const kept = root().querySelectorAll('.auto-step input')[1];
    await press(removing);
    expect(messages()).toEqual(['b', 'c']);
    expect(removing.isConnected).toBe(false);
    expect(kept.isConnected).toBe(true);
    await act(() => (document.activeElement as HTMLElement).click());
    expect(messages()).toEqual(['b', 'c']);
  });

  it('saves steps as they are, without their keys', async () => {
    await press(named("Monter l'étape 2"));
    await act(() => {
      const select = root().querySelector<HTMLSelectElement>('select[aria-label="Ajouter une étape"]')!;
      select.value = 'wait';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(changes.at(-1)!.steps).toEqual([notify('b'), notify('a'), notify('c'), { kind: 'wait', seconds: 60 }]);
  });
});
