import { beforeEach, describe, expect, it } from 'vitest';
import { LOCALES, loadLocale, translate, translations } from '../../src/i18n/translate';

const placeholders = (text: string) => [...text.matchAll(/\{([a-zA-Z]+)\}/g)].map((m) => m[1]).sort();

describe('translations', () => {
  it('hold the same 428 keys, in group.name camelCase form, in all four languages', () => {
    const ko = [...translations.ko.keys()].sort();
    expect(ko).toHaveLength(428);
    for (const k of ko) expect(k).toMatch(/^[a-z][a-zA-Z0-9]*\.[a-z][a-zA-Z0-9]*$/);
    for (const { id } of LOCALES) expect([...translations[id].keys()].sort()).toEqual(ko);
  });

  it('use the same placeholders for a key in every language', () => {
    for (const [key, text] of translations.ko) {
      for (const { id } of LOCALES) expect([key, id, placeholders(translations[id].get(key)!)]).toEqual([key, id, placeholders(text)]);
      for (const p of placeholders(text)) {
        expect('added cache err fp host input key keys local msgs n name output remote secrets servers target updated'.split(' ')).toContain(p);
      }
    }
  });

  it('keeps the English texts the views depend on', () => {
    expect(translate('en', 'app.confirmQuit', { n: 2 })).toBe('2 session(s) still connected. Quit anyway?');
    expect(translate('en', 'status.closed')).toBe('disconnected');
    expect(translate('en', 'usage.split', { local: '1.20', remote: '0.30' })).toBe('local $1.20 · remote $0.30');
    expect(translate('en', 'sftp.overwrite', { name: 'a.txt' })).toBe('"a.txt" already exists. Overwrite?');
    expect(translate('en', 'hostkey.confirm', { host: 'h' }).split('\n')).toHaveLength(4);
  });

  it('falls back to Korean, then to the key', () => {
    translations.en.delete('tab.rename');
    try {
      expect(translate('en', 'tab.rename')).toBe(translations.ko.get('tab.rename'));
    } finally {
      translations.en.set('tab.rename', 'Rename');
    }
    expect(translate('fr', 'tab.close')).toBe(translations.ko.get('tab.close'));
    expect(translate('en', 'no.suchKey')).toBe('no.suchKey');
  });

  it('inserts values literally and in the order passed', () => {
    expect(translate('en', 'paste.failed', { err: 'cost $1 $& $$' })).toBe('Upload failed: cost $1 $& $$');
    // A value holding a later name's braces is itself replaced in the later step.
    expect(translate('en', 'hostkey.firstUse', { host: '{fp}', fp: 'SHA256:x' })).toBe(
      '🔑 First connection to SHA256:x — host key fingerprint: SHA256:x',
    );
    expect(translate('en', 'hostkey.firstUse', { fp: '{host}', host: 'h' })).toBe('🔑 First connection to h — host key fingerprint: h');
    expect(translate('en', 'drop.target')).toBe('Upload to {target}');
  });
});

describe('loadLocale', () => {
  beforeEach(() => localStorage.clear());
  it.each([[null, 'ko'], ['fr', 'ko'], ['EN', 'ko'], ['en', 'en'], ['zh', 'zh'], ['ja', 'ja'], ['ko', 'ko']])('%j gives %s', (stored, want) => {
    if (stored !== null) localStorage.setItem('quorlane.locale', stored);
    expect(loadLocale()).toBe(want);
  });
});
