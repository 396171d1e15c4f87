// The confirm and prompt questions a view asks. Each view owns one host and places its
// element in its own output; one question at a time, a new one replaces the one shown.

import type { VNode } from 'preact';
import { useCallback, useId, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { uiText } from '../i18n';
import { DialogFrame } from './DialogFrame';

const PROMPT_MAX_CHARS = 80;

type Question = { id: number; message: string } & (
  | { kind: 'confirm'; danger: boolean; answer: (yes: boolean) => void }
  | { kind: 'prompt'; initial: string; answer: (text: string | null) => void }
);

let lastQuestionId = 0;

export interface DialogHost {
  confirm(message: string, danger?: boolean): Promise<boolean>;
  prompt(message: string, initial?: string): Promise<string | null>;
  /** The open question's dialog, or null. */
  element: VNode | null;
}

function QuestionDialog({ question, onDone }: { question: Question; onDone: () => void }) {
  const [text, setText] = useState(question.kind === 'prompt' ? question.initial : '');
  const input = useRef<HTMLInputElement>(null);
  // the question is the dialog's name, and the prompt field's label
  const messageId = useId();

  // as it shows, not a frame later: a later select() would swallow what was typed meanwhile
  useLayoutEffect(() => {
    if (question.kind !== 'prompt' || !input.current) return;
    input.current.focus();
    input.current.select();
  }, [question]);

  const no = () => {
    onDone();
    if (question.kind === 'confirm') question.answer(false);
    else question.answer(null);
  };

  const yes = (e: Event) => {
    e.preventDefault();
    if (question.kind === 'confirm') {
      onDone();
      question.answer(true);
      return;
    }
    const trimmed = text.trim();
    if (trimmed === '') return; // the OK button is disabled then; Enter does nothing either
    onDone();
    question.answer(trimmed);
  };

  const isPrompt = question.kind === 'prompt';
  const okClass = question.kind === 'confirm' && question.danger ? 'btn danger' : 'btn primary';
  return (
    <DialogFrame class="small" onEscape={no} onSubmit={yes} labelledBy={messageId}>
      <p id={messageId}>{question.message}</p>
      {isPrompt && (
        <input
          ref={input}
          aria-labelledby={messageId}
          type="text"
          value={text}
          maxLength={PROMPT_MAX_CHARS}
          onInput={(e) => setText(e.currentTarget.value)}
        />
      )}
      <div class="actions">
        <button type="button" class="btn" onClick={no}>
          {uiText('Annuler')}
        </button>
        <button
          type="submit"
          class={okClass}
          disabled={isPrompt && text.trim() === ''}
          data-autofocus={isPrompt ? undefined : ''}
        >
          OK
        </button>
      </div>
    </DialogFrame>
  );
}

export function useDialogHost(): DialogHost {
  const [question, setQuestion] = useState<Question | null>(null);
  const done = useCallback(() => setQuestion(null), []);

  const confirm = useCallback(
    (message: string, danger = false) =>
      new Promise<boolean>((resolve) =>
        setQuestion({ id: ++lastQuestionId, kind: 'confirm', message, danger, answer: resolve }),
      ),
    [],
  );
  const prompt = useCallback(
    (message: string, initial = '') =>
      new Promise<string | null>((resolve) =>
        setQuestion({ id: ++lastQuestionId, kind: 'prompt', message, initial, answer: resolve }),
      ),
    [],
  );

  const element = useMemo(
    // keyed by the question so that a replacing question starts from its own initial text
    () => (question ? <QuestionDialog key={question.id} question={question} onDone={done} /> : null),
    [question, done],
  );
  return { confirm, prompt, element };
}
