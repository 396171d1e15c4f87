// The one rule by which a failure becomes the text a view shows.

import { translateMessage as pageTranslate } from '../i18n';

export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return failure.message;
  return 'Erreur inconnue';
}

export function errorText(failure: unknown, translate: (text: string) => string = pageTranslate): string {
  return translate(failureText(failure));
}
