// Pure builders of the values the tool panels send, kept apart from the
// components so the exact request shapes can be tested without a page.

export type ImageToPdfMode = "fit_image" | "a4_single" | "a4_two_up" | "a4_four_up";
export type StampPosition = "top-left" | "top-right" | "center" | "bottom-left" | "bottom-right" | "custom";

export interface WatermarkOptions {
  text: string;
  fontSize: number;
  opacity: number;
  angleDeg: number;
  colorHex: string;
  pageRange: string | null;
}

export interface RedactionOptions {
  redactPhone: boolean;
  redactIdCard: boolean;
  redactEmail: boolean;
  redactBankCard: boolean;
  customKeywords: string[];
  replacement: string;
  pageRange: string | null;
}

export interface HeaderFooterOptions {
  headerLeft: string;
  headerCenter: string;
  headerRight: string;
  footerLeft: string;
  footerCenter: string;
  footerRight: string;
  pageRange: string | null;
  startNumber: number;
  batesPrefix: string;
  batesStart: number;
  batesDigits: number;
  fontSize: number;
  marginPt: number;
  colorHex: string;
  opacity: number;
}

export interface ImageStampOptions {
  pageRange: string | null;
  position: StampPosition;
  xPercent: number | null;
  yPercent: number | null;
  widthPercent: number;
  opacity: number;
  marginPt: number;
}

export interface EncryptPdfOptions {
  userPassword: string;
  ownerPassword: string | null;
  allowPrint: boolean;
  allowCopy: boolean;
  allowModify: boolean;
}

export interface PagePlanItem {
  sourcePage: number;
  rotateDelta: number;
}

export interface OrganizeRow extends PagePlanItem {
  deleted: boolean;
}

export const DEFAULT_REPLACEMENT = "[REDACTED]";

/** A range field's value as sent: trimmed, or null when blank. */
export function optionalRange(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

/** Keywords split at runs of line feeds and (full-width) commas or semicolons; trimmed, blanks and repeats dropped. */
export function splitKeywords(text: string): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const piece of text.split(/[\n,，;；]+/)) {
    const k = piece.trim();
    if (k === "" || seen.has(k)) continue;
    seen.add(k);
    out.push(k);
  }
  return out;
}

/** The leading whole number of a typed text, or null when it starts with none. */
function leadingInteger(text: string): number | null {
  const m = /^\s*([+-]?\d+)/.exec(text);
  return m?.[1] !== undefined ? Number.parseInt(m[1], 10) : null;
}

/** Split chunk size: the leading whole number typed, never below 1. */
export function parseChunkSize(text: string): number {
  const v = leadingInteger(text);
  return v === null || v < 1 ? 1 : v;
}

// The header/footer number fields are whole numbers for the back end, so a
// typed fraction is cut to its whole part here rather than refused later.
function typedNumber(text: string): number | null {
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? Math.trunc(v) : null;
}

export function parseStartNumber(text: string): number {
  const v = typedNumber(text);
  return v === null || v < 1 ? 1 : v;
}

export function parseBatesStart(text: string): number {
  const v = typedNumber(text);
  return v === null || v < 0 ? 0 : v;
}

export function parseBatesDigits(text: string): number {
  const v = typedNumber(text);
  if (v === null || v === 0) return 4;
  return Math.min(10, Math.max(3, v));
}

export function watermarkOptions(s: {
  text: string;
  fontSize: number;
  opacityPercent: number;
  angleDeg: number;
  colorHex: string;
  pageRange: string;
}): WatermarkOptions {
  return {
    text: s.text.trim(),
    fontSize: s.fontSize,
    opacity: s.opacityPercent / 100,
    angleDeg: s.angleDeg,
    colorHex: s.colorHex,
    pageRange: optionalRange(s.pageRange),
  };
}

export function redactionOptions(s: {
  phone: boolean;
  idCard: boolean;
  email: boolean;
  bankCard: boolean;
  keywords: string;
  replacement: string;
  pageRange: string;
}): RedactionOptions {
  const replacement = s.replacement.trim();
  return {
    redactPhone: s.phone,
    redactIdCard: s.idCard,
    redactEmail: s.email,
    redactBankCard: s.bankCard,
    customKeywords: splitKeywords(s.keywords),
    replacement: replacement === "" ? DEFAULT_REPLACEMENT : replacement,
    pageRange: optionalRange(s.pageRange),
  };
}

export interface HeaderFooterSlots {
  headerLeft: string;
  headerCenter: string;
  headerRight: string;
  footerLeft: string;
  footerCenter: string;
  footerRight: string;
}

export const SLOT_KEYS: ReadonlyArray<keyof HeaderFooterSlots> = [
  "headerLeft",
  "headerCenter",
  "headerRight",
  "footerLeft",
  "footerCenter",
  "footerRight",
];

export function usesBates(slots: HeaderFooterSlots): boolean {
  return SLOT_KEYS.some((k) => slots[k].includes("{bates}"));
}

export function hasSlotText(slots: HeaderFooterSlots): boolean {
  return SLOT_KEYS.some((k) => !isBlank(slots[k]));
}

export function headerFooterOptions(
  slots: HeaderFooterSlots,
  s: {
    pageRange: string;
    startNumber: number;
    batesPrefix: string;
    batesStart: number;
    batesDigits: number;
    fontSize: number;
    marginPt: number;
    colorHex: string;
    opacityPercent: number;
  },
): HeaderFooterOptions {
  return {
    headerLeft: slots.headerLeft,
    headerCenter: slots.headerCenter,
    headerRight: slots.headerRight,
    footerLeft: slots.footerLeft,
    footerCenter: slots.footerCenter,
    footerRight: slots.footerRight,
    pageRange: optionalRange(s.pageRange),
    startNumber: s.startNumber,
    batesPrefix: s.batesPrefix,
    batesStart: s.batesStart,
    batesDigits: s.batesDigits,
    fontSize: s.fontSize,
    marginPt: s.marginPt,
    colorHex: s.colorHex,
    opacity: s.opacityPercent / 100,
  };
}

/** The Bates number as the preview shows it: prefix, then the start padded to the digits (at least 3). */
export function batesPreview(prefix: string, start: number, digits: number): string {
  return prefix + String(start).padStart(Math.max(3, digits), "0");
}

/** One slot of the header/footer preview, replacing {page}, {total} and {bates} in that order. */
export function previewSlot(
  text: string,
  v: { startNumber: number; pageCount: number; batesPrefix: string; batesStart: number; batesDigits: number },
): string {
  return text
    .split("{page}")
    .join(String(v.startNumber))
    .split("{total}")
    .join(String(v.pageCount))
    .split("{bates}")
    .join(batesPreview(v.batesPrefix, v.batesStart, v.batesDigits));
}

export function imageStampOptions(s: {
  pageRange: string;
  position: StampPosition;
  xPercent: number;
  yPercent: number;
  widthPercent: number;
  opacityPercent: number;
  marginPt: number;
}): ImageStampOptions {
  const custom = s.position === "custom";
  return {
    pageRange: optionalRange(s.pageRange),
    position: s.position,
    xPercent: custom ? s.xPercent : null,
    yPercent: custom ? s.yPercent : null,
    widthPercent: s.widthPercent,
    opacity: s.opacityPercent / 100,
    marginPt: s.marginPt,
  };
}

export function encryptOptions(s: {
  userPassword: string;
  ownerPassword: string;
  allowPrint: boolean;
  allowCopy: boolean;
  allowModify: boolean;
}): EncryptPdfOptions {
  return {
    userPassword: s.userPassword,
    ownerPassword: isBlank(s.ownerPassword) ? null : s.ownerPassword,
    allowPrint: s.allowPrint,
    allowCopy: s.allowCopy,
    allowModify: s.allowModify,
  };
}

export function initialOrganizeRows(pageCount: number): OrganizeRow[] {
  return Array.from({ length: Math.max(0, pageCount) }, (_, i) => ({
    sourcePage: i + 1,
    rotateDelta: 0,
    deleted: false,
  }));
}

export function organizePlan(rows: OrganizeRow[]): PagePlanItem[] {
  return rows.filter((r) => !r.deleted).map((r) => ({ sourcePage: r.sourcePage, rotateDelta: r.rotateDelta }));
}

export function rotateRow(row: OrganizeRow): OrganizeRow {
  return row.deleted ? row : { ...row, rotateDelta: (row.rotateDelta + 90) % 360 };
}

/** Swaps the item at index with its neighbour (delta -1 up, +1 down); out-of-range moves change nothing. */
export function moveItem<T>(list: T[], index: number, delta: -1 | 1): T[] {
  const j = index + delta;
  if (index < 0 || index >= list.length || j < 0 || j >= list.length) return list;
  const next = list.slice();
  next[index] = list[j] as T;
  next[j] = list[index] as T;
  return next;
}

export function removeItem<T>(list: T[], index: number): T[] {
  return list.filter((_, i) => i !== index);
}

/** The compression panel's size change: "-12.3%" for a smaller file, "+5.0%" for a larger one. */
export function formatSavings(savingsPercent: number | null): string {
  // A share that is not a number travels as null (an empty input file).
  if (savingsPercent === null || !Number.isFinite(savingsPercent)) return "—";
  return savingsPercent >= 0 ? `-${savingsPercent.toFixed(1)}%` : `+${Math.abs(savingsPercent).toFixed(1)}%`;
}

export function imagesProposedName(mode: ImageToPdfMode): string {
  return mode === "a4_two_up" || mode === "a4_four_up" ? "Lumadoc_invoices_a4.pdf" : "Lumadoc_images.pdf";
}

export const isBrowserPath = (path: string): boolean => path.startsWith("browser://");
