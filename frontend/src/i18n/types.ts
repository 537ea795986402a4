export type LocaleId = 'ko' | 'en' | 'zh' | 'ja';
/** group → name → text; keys are looked up as "group.name". */
export type LocaleTable = Record<string, Record<string, string>>;
