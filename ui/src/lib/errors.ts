export interface NormalizedError {
  code: string;
  message: string;
}

function isCodeMessage(v: unknown): v is NormalizedError {
  return (
    typeof v === "object" &&
    v !== null &&
    typeof (v as { code?: unknown }).code === "string" &&
    typeof (v as { message?: unknown }).message === "string"
  );
}

function plainText(value: unknown): string {
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}

/** Turns whatever a call rejected with into {code, message} for one notice. */
export function normalizeError(value: unknown): NormalizedError {
  if (isCodeMessage(value)) return { code: value.code, message: value.message };
  if (value instanceof Error) return { code: "UNKNOWN", message: value.message };
  if (typeof value === "string") {
    try {
      const parsed: unknown = JSON.parse(value);
      if (isCodeMessage(parsed)) return { code: parsed.code, message: parsed.message };
    } catch {
      // not JSON: the text itself is the message
    }
    return { code: "UNKNOWN", message: value };
  }
  return { code: "UNKNOWN", message: plainText(value) };
}
