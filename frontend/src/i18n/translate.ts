import { ko } from './ko';
import { en } from './en';
import { zh } from './zh';
import { ja } from './ja';
import type { LocaleId, LocaleTable } from './types';
import { storageGet, storageSet } from '../ui/storage';

export type { LocaleId };

export const LOCALES: readonly { id: LocaleId; label: string }[] = [
  { id: 'ko', label: '한국어' },
  { id: 'en', label: 'English' },
  { id: 'zh', label: '中文' },
  { id: 'ja', label: '日本語' },
];

function flatten(table: LocaleTable): Map<string, string> {
  const out = new Map<string, string>();
  for (const [group, names] of Object.entries(table)) {
    for (const [name, text] of Object.entries(names)) out.set(`${group}.${name}`, text);
  }
  return out;
}

export const translations: Record<LocaleId, Map<string, string>> = {
  ko: flatten(ko),
  en: flatten(en),
  zh: flatten(zh),
  ja: flatten(ja),
};

const LOCALE_KEY = 'quorlane.locale';

export function isLocale(id: unknown): id is LocaleId {
  return id === 'ko' || id === 'en' || id === 'zh' || id === 'ja';
}

export function loadLocale(): LocaleId {
  const v = storageGet(LOCALE_KEY);
  return isLocale(v) ? v : 'ko';
}

export function saveLocale(id: LocaleId): void {
  storageSet(LOCALE_KEY, id);
}

export type TranslateValues = Record<string, string | number | boolean | null | undefined>;

export function translate(locale: string, key: string, values?: TranslateValues): string {
  const table = isLocale(locale) ? translations[locale] : translations.ko;
  let text = table.get(key) ?? translations.ko.get(key) ?? key;
  if (values) {
    for (const [name, value] of Object.entries(values)) {
      // split/join inserts the value literally: "$" in it has no special meaning.
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}
