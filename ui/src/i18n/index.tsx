import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { dictionaries, zhCn, type TextKey } from "./dict";

export type { TextKey };
export type TextValues = Record<string, string | number>;

/** The text of key in that language, with {name} placeholders filled from values. */
export function translate(language: string, key: TextKey, values?: TextValues): string {
  const dict = dictionaries[language] ?? zhCn;
  const text: string = dict[key] ?? zhCn[key];
  if (!values) return text;
  // One pass, so a value that itself holds braces is never filled again.
  return text.replace(/\{([^{}]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

/** The root element's lang attribute for a language setting. */
export function htmlLang(language: string): string {
  return language === "zh-cn" ? "zh-CN" : "en";
}

const LanguageContext = createContext<string>("zh-cn");

export function I18nProvider({ language, children }: { language: string; children: ReactNode }) {
  return <LanguageContext.Provider value={language}>{children}</LanguageContext.Provider>;
}

export interface I18n {
  lang: string;
  t: (key: TextKey, values?: TextValues) => string;
}

export function useI18n(): I18n {
  const lang = useContext(LanguageContext);
  const t = useCallback((key: TextKey, values?: TextValues) => translate(lang, key, values), [lang]);
  return useMemo(() => ({ lang, t }), [lang, t]);
}
