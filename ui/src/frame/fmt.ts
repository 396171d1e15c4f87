// The formats bound to the page language.

import { translator } from '../i18n';
import { createFormats } from './format';

export const fmt = createFormats(translator);
