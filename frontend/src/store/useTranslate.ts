import { useCallback } from 'react';
import { useAppStore } from './appStore';
import { translate, type TranslateValues } from '../i18n/translate';

export function useTranslate(): (key: string, values?: TranslateValues) => string {
  const locale = useAppStore((s) => s.locale);
  return useCallback((key: string, values?: TranslateValues) => translate(locale, key, values), [locale]);
}
