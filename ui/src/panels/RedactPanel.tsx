import { useMemo, useState } from "react";
import { api, pickSavePath, suffixedFileName, type PdfDocumentInfo, type RedactionReport } from "./host";
import { DEFAULT_REPLACEMENT, redactionOptions, splitKeywords } from "./requests";
import { inputClass, Label, NoDocument, RunButton, useT, useToolRun } from "./ui";

export interface RedactPanelProps {
  docInfo: PdfDocumentInfo | null;
  onReport: (r: RedactionReport) => void;
  onError: (e: unknown) => void;
}

export function RedactPanel({ docInfo, onReport, onError }: RedactPanelProps) {
  const t = useT();
  const [phone, setPhone] = useState(true);
  const [idCard, setIdCard] = useState(true);
  const [email, setEmail] = useState(true);
  const [bankCard, setBankCard] = useState(true);
  const [keywords, setKeywords] = useState("");
  const [replacement, setReplacement] = useState(DEFAULT_REPLACEMENT);
  const [range, setRange] = useState("");
  const [report, setReport] = useState<RedactionReport | null>(null);
  const [busy, run] = useToolRun();
  const keywordList = useMemo(() => splitKeywords(keywords), [keywords]);

  if (!docInfo) return <NoDocument />;
  const anyRule = phone || idCard || email || bankCard || keywordList.length > 0;
  const canRun = anyRule && !docInfo.encrypted && !busy;

  const apply = () => {
    if (!anyRule || docInfo.encrypted) return;
    const doc = docInfo;
    const options = redactionOptions({ phone, idCard, email, bankCard, keywords, replacement, pageRange: range });
    void run({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "redacted"), "pdf"),
      call: (out) => api.redactPdfPii(doc.path, options, out),
      onReply: (r) => {
        setReport(r);
        onReport(r);
      },
      onError,
    });
  };

  const box = (label: string, value: boolean, set: (v: boolean) => void, id: string) => (
    <label className="flex items-center gap-2 text-sm text-slate-200">
      <input type="checkbox" data-testid={id} className="accent-rose-600" checked={value} onChange={(e) => set(e.target.checked)} />
      {label}
    </label>
  );

  return (
    <div className="space-y-3" data-testid="panel-redact">
      <p className="rounded-lg border border-amber-500/40 bg-amber-950 p-2 text-xs text-amber-300">{t("redactNotice")}</p>
      <div className="space-y-1.5">
        {box(t("redactPhone"), phone, setPhone, "redact-phone")}
        {box(t("redactIdCard"), idCard, setIdCard, "redact-id")}
        {box(t("redactEmail"), email, setEmail, "redact-email")}
        {box(t("redactBankCard"), bankCard, setBankCard, "redact-bank")}
      </div>
      <div>
        <Label htmlFor="lmd-redact-kw">{t("redactCustomLabel")}</Label>
        <textarea
          id="lmd-redact-kw"
          data-testid="redact-keywords"
          rows={2}
          className={inputClass}
          placeholder={t("redactCustomPlaceholder")}
          value={keywords}
          onChange={(e) => setKeywords(e.target.value)}
        />
      </div>
      <div className="grid grid-cols-2 items-end gap-2">
        <div>
          <Label htmlFor="lmd-redact-rep">{t("redactReplaceLabel")}</Label>
          <input
            id="lmd-redact-rep"
            data-testid="redact-replacement"
            className={inputClass}
            value={replacement}
            onChange={(e) => setReplacement(e.target.value)}
          />
        </div>
        <div>
          <Label htmlFor="lmd-redact-range">{t("redactPageRange")}</Label>
          <input
            id="lmd-redact-range"
            data-testid="redact-range"
            className={inputClass}
            placeholder="all"
            value={range}
            onChange={(e) => setRange(e.target.value)}
          />
        </div>
      </div>
      <RunButton onClick={apply} disabled={!canRun} busy={busy} testId="redact-run">
        {t("redactRunBtn")}
      </RunButton>
      {report ? (
        <div className="space-y-2 rounded-lg border border-emerald-500/40 bg-emerald-950 p-3" data-testid="redact-report">
          <h4 className="text-sm font-semibold text-emerald-300">{t("redactReportTitle")}</h4>
          <p className="text-xs text-slate-200">{t("redactReportHits", { hits: report.totalHits, pages: report.pagesAffected })}</p>
          {report.categories.length > 0 ? (
            <div className="flex flex-wrap gap-1">
              {report.categories.map((c) => (
                <span key={c.category} className="rounded-full bg-slate-900 px-2 py-0.5 font-mono text-xs text-slate-300">
                  {c.category}: {c.hits}
                </span>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
