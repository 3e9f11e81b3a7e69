import { useEffect, useState, type ReactNode } from "react";
import { Copy, Lock, ShieldCheck, Trash2, Unlock } from "lucide-react";
import {
  api,
  confirmDialog,
  formatBytes,
  formatPageSizeMm,
  pickSavePath,
  shortenHash,
  suffixedFileName,
  type OperationResult,
  type PdfDocumentInfo,
} from "./host";
import { encryptOptions, isBrowserPath } from "./requests";
import { BusySpinner, inputClass, Label, NoDocument, QuietButton, RunButton, Section, useT, useToolRun } from "./ui";

export interface InspectorPanelProps {
  docInfo: PdfDocumentInfo | null;
  currentPage: number;
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
  onNotify: (text: string) => void;
  onDocumentTrashed: () => void;
}

interface MetaTexts {
  title: string;
  author: string;
  subject: string;
  keywords: string;
  creator: string;
}

function metaTexts(doc: PdfDocumentInfo | null): MetaTexts {
  const m = doc?.metadata;
  return {
    title: m?.title ?? "",
    author: m?.author ?? "",
    subject: m?.subject ?? "",
    keywords: m?.keywords ?? "",
    creator: m?.creator ?? "",
  };
}

function Row({ label, children, title }: { label: string; children: ReactNode; title?: string }) {
  return (
    <div className="flex items-center justify-between gap-2 text-xs">
      <span className="shrink-0 text-slate-500">{label}</span>
      <span className="min-w-0 truncate text-right text-slate-200" title={title}>
        {children}
      </span>
    </div>
  );
}

export function InspectorPanel({ docInfo, currentPage, onSuccess, onError, onNotify, onDocumentTrashed }: InspectorPanelProps) {
  const t = useT();
  const [busy, run, running] = useToolRun(); // scrub and Trash
  const [editOpen, setEditOpen] = useState(false);
  const [meta, setMeta] = useState<MetaTexts>(() => metaTexts(docInfo));
  const [metaBusy, runMeta] = useToolRun();
  const [unlockPw, setUnlockPw] = useState("");
  const [protectOpen, setProtectOpen] = useState(false);
  const [userPw, setUserPw] = useState("");
  const [ownerPw, setOwnerPw] = useState("");
  const [allowPrint, setAllowPrint] = useState(true);
  const [allowCopy, setAllowCopy] = useState(true);
  const [allowModify, setAllowModify] = useState(false);
  const [secBusy, runSec] = useToolRun();

  useEffect(() => setMeta(metaTexts(docInfo)), [docInfo]);

  if (!docInfo) return <NoDocument />;
  const doc = docInfo;
  const page = doc.pages.find((p) => p.pageNumber === currentPage);
  const m = doc.metadata;

  const copyHash = async () => {
    try {
      await navigator.clipboard.writeText(doc.sha256);
    } catch {
      return; // a refused clipboard is not worth a notice
    }
    onNotify(t("commonCopied"));
  };

  const saveMeta = () => {
    if (doc.encrypted) return;
    const fields = { ...meta };
    void runMeta({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "meta"), "pdf"),
      call: (out) => api.editPdfMetadata(doc.path, fields, out),
      onReply: onSuccess,
      onError,
    });
  };

  const unlock = () => {
    if (!doc.encrypted || unlockPw === "") return;
    const password = unlockPw;
    void runSec({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "unlocked"), "pdf"),
      call: (out) => api.decryptPdfDocument(doc.path, password, out),
      onReply: (r) => {
        setUnlockPw("");
        onSuccess(r);
      },
      onError,
    });
  };

  const protect = () => {
    if (doc.encrypted || (userPw === "" && ownerPw === "")) return;
    const options = encryptOptions({ userPassword: userPw, ownerPassword: ownerPw, allowPrint, allowCopy, allowModify });
    void runSec({
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "protected"), "pdf"),
      call: (out) => api.encryptPdfDocument(doc.path, options, out),
      onReply: (r) => {
        setUserPw("");
        setOwnerPw("");
        onSuccess(r);
      },
      onError,
    });
  };

  const scrub = () => {
    if (doc.encrypted) return;
    void run({
      tool: "scrub",
      pick: () => pickSavePath(suffixedFileName(doc.fileName, "clean"), "pdf"),
      call: (out) => api.scrubPdfMetadata(doc.path, out),
      onReply: onSuccess,
      onError,
    });
  };

  const trash = () => {
    if (isBrowserPath(doc.path)) return;
    void run({
      tool: "trash",
      // The confirmation takes the place of the output dialog: anything but OK ends here.
      pick: async () => ((await confirmDialog(t("metaTrashConfirm"))) ? doc.path : null),
      call: (p) => api.trashPdfFiles([p]),
      onReply: () => onDocumentTrashed(),
      onError,
    });
  };

  const value = (v: string | null) => (v === null || v === undefined || v === "" ? "—" : v);
  const metaField = (key: keyof MetaTexts, label: string) => (
    <div key={key}>
      <Label htmlFor={`lmd-meta-${key}`}>{label}</Label>
      <input
        id={`lmd-meta-${key}`}
        data-testid={`meta-${key}`}
        className={inputClass}
        value={meta[key]}
        onChange={(e) => setMeta((s) => ({ ...s, [key]: e.target.value }))}
      />
    </div>
  );

  return (
    <div className="space-y-3" data-testid="panel-inspector">
      <Section title={t("metaFileInfo")}>
        <Row label={t("metaFileName")} title={doc.fileName}>
          {doc.fileName}
        </Row>
        <Row label={t("metaFileSize")}>{formatBytes(doc.fileSize)}</Row>
        <Row label={t("metaPdfVersion")}>PDF {doc.pdfVersion}</Row>
        <Row label={t("metaPageCount")}>{doc.pageCount}</Row>
        {page ? (
          <Row label={t("metaCurrentPageSize")}>
            {formatPageSizeMm(page.widthMm, page.heightMm)} ({page.rotation}°)
          </Row>
        ) : null}
        <div className="flex items-center justify-between gap-2 text-xs">
          <span className="text-slate-500">{t("metaSha256")}</span>
          <span className="flex items-center gap-1 font-mono text-slate-200" title={doc.sha256} data-testid="meta-sha">
            {shortenHash(doc.sha256, 10, 6)}
            <QuietButton title={t("metaCopyHash")} onClick={copyHash} testId="meta-copy-hash">
              <Copy size={12} />
            </QuietButton>
          </span>
        </div>
      </Section>

      <Section title={t("metaFieldsTitle")}>
        {(
          [
            ["metaTitle", m.title],
            ["metaAuthor", m.author],
            ["metaSubject", m.subject],
            ["metaCreator", m.creator],
            ["metaProducer", m.producer],
            ["metaKeywords", m.keywords],
          ] as const
        ).map(([key, v]) => (
          <Row key={key} label={t(key)} title={v ?? undefined}>
            {value(v)}
          </Row>
        ))}
        <Row label={t("metaXmpFlag")}>{doc.hasXmpMetadata ? t("metaPresent") : t("metaNone")}</Row>
        <QuietButton onClick={() => setEditOpen((o) => !o)} pressed={editOpen} testId="meta-edit-toggle">
          {t("metaEditToggle")}
        </QuietButton>
        {editOpen ? (
          <div className="space-y-2" data-testid="meta-editor">
            {metaField("title", t("metaTitle"))}
            {metaField("author", t("metaAuthor"))}
            {metaField("subject", t("metaSubject"))}
            {metaField("keywords", t("metaKeywords"))}
            {metaField("creator", t("metaCreator"))}
            <RunButton onClick={saveMeta} disabled={doc.encrypted || metaBusy} busy={metaBusy} testId="meta-save">
              {t("metaEditSaveBtn")}
            </RunButton>
          </div>
        ) : null}
      </Section>

      <Section
        title={
          <span className="flex items-center gap-2">
            {t("secTitle")}
            {doc.encrypted ? (
              <span className="rounded bg-amber-950 px-1.5 py-0.5 text-[10px] text-amber-300" data-testid="sec-badge">
                <Lock size={10} className="mr-0.5 inline" />
                {t("secEncryptedBadge")}
              </span>
            ) : (
              <span className="rounded bg-emerald-950 px-1.5 py-0.5 text-[10px] text-emerald-300" data-testid="sec-badge">
                <ShieldCheck size={10} className="mr-0.5 inline" />
                {t("secUnencryptedBadge")}
              </span>
            )}
          </span>
        }
      >
        {doc.encrypted ? (
          <div className="space-y-2" data-testid="sec-unlock">
            <p className="text-xs text-slate-400">{t("secUnlockDesc")}</p>
            <Label htmlFor="lmd-unlock-pw">{t("secPasswordLabel")}</Label>
            <input
              id="lmd-unlock-pw"
              data-testid="sec-unlock-pw"
              type="password"
              autoComplete="off"
              className={inputClass}
              placeholder={t("secPasswordPlaceholder")}
              value={unlockPw}
              onChange={(e) => setUnlockPw(e.target.value)}
            />
            <RunButton onClick={unlock} disabled={unlockPw === "" || secBusy} busy={secBusy} testId="sec-unlock-run">
              <Unlock size={14} className="mr-1 inline" />
              {t("secUnlockBtn")}
            </RunButton>
          </div>
        ) : (
          <div className="space-y-2">
            <QuietButton onClick={() => setProtectOpen((o) => !o)} pressed={protectOpen} testId="sec-protect-toggle">
              <Lock size={12} />
              {t("secProtectToggle")}
            </QuietButton>
            {protectOpen ? (
              <div className="space-y-2" data-testid="sec-protect">
                <Label htmlFor="lmd-user-pw">{t("secUserPwLabel")}</Label>
                <input
                  id="lmd-user-pw"
                  data-testid="sec-user-pw"
                  type="password"
                  autoComplete="off"
                  className={inputClass}
                  value={userPw}
                  onChange={(e) => setUserPw(e.target.value)}
                />
                <Label htmlFor="lmd-owner-pw">{t("secOwnerPwLabel")}</Label>
                <input
                  id="lmd-owner-pw"
                  data-testid="sec-owner-pw"
                  type="password"
                  autoComplete="off"
                  className={inputClass}
                  value={ownerPw}
                  onChange={(e) => setOwnerPw(e.target.value)}
                />
                {(
                  [
                    ["secPermPrint", allowPrint, setAllowPrint, "sec-print"],
                    ["secPermCopy", allowCopy, setAllowCopy, "sec-copy"],
                    ["secPermModify", allowModify, setAllowModify, "sec-modify"],
                  ] as const
                ).map(([key, v, set, id]) => (
                  <label key={key} className="flex items-center gap-2 text-xs text-slate-200">
                    <input type="checkbox" data-testid={id} className="accent-rose-600" checked={v} onChange={(e) => set(e.target.checked)} />
                    {t(key)}
                  </label>
                ))}
                <RunButton
                  onClick={protect}
                  disabled={(userPw === "" && ownerPw === "") || secBusy}
                  busy={secBusy}
                  testId="sec-protect-run"
                >
                  {t("secEncryptBtn")}
                </RunButton>
              </div>
            ) : null}
          </div>
        )}
      </Section>

      <Section>
        <p className="text-xs text-slate-400">{t("metaScrubDesc")}</p>
        <RunButton onClick={scrub} disabled={doc.encrypted || busy} busy={running === "scrub"} testId="meta-scrub">
          {t("metaScrubBtn")}
        </RunButton>
      </Section>

      <button
        type="button"
        data-testid="meta-trash"
        disabled={isBrowserPath(doc.path) || busy}
        aria-busy={running === "trash" || undefined}
        onClick={trash}
        className="flex w-full items-center justify-center gap-1 rounded-lg border border-rose-800 px-3 py-2 text-sm text-rose-300 hover:bg-rose-950 disabled:cursor-not-allowed disabled:opacity-40"
      >
        {running === "trash" ? <BusySpinner /> : <Trash2 size={14} />}
        {t("metaTrashBtn")}
      </button>
    </div>
  );
}
