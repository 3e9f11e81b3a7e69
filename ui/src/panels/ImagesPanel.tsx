import { useState } from "react";
import { ImagePlus } from "lucide-react";
import { api, pickImageFiles, pickSavePath, type OperationResult } from "./host";
import { imagesProposedName, type ImageToPdfMode } from "./requests";
import { PathList, QuietButton, RunButton, useT, useToolRun } from "./ui";
import type { TextKey } from "../i18n";

export interface ImagesPanelProps {
  onSuccess: (r: OperationResult) => void;
  onError: (e: unknown) => void;
}

const MODES: Array<[ImageToPdfMode, TextKey]> = [
  ["fit_image", "imagesModeFit"],
  ["a4_single", "imagesModeA4"],
  ["a4_two_up", "imagesMode2Up"],
  ["a4_four_up", "imagesMode4Up"],
];

export function ImagesPanel({ onSuccess, onError }: ImagesPanelProps) {
  const t = useT();
  const [paths, setPaths] = useState<string[]>([]);
  const [mode, setMode] = useState<ImageToPdfMode>("a4_two_up");
  const [busy, run] = useToolRun();

  const add = async () => {
    try {
      const chosen = await pickImageFiles();
      if (chosen.length) setPaths((p) => [...p, ...chosen]);
    } catch (e) {
      onError(e);
    }
  };

  const apply = () => {
    if (paths.length === 0) return;
    const images = paths.slice();
    const m = mode;
    void run({
      pick: () => pickSavePath(imagesProposedName(m), "pdf"),
      call: (out) => api.convertImagesToPdf(images, m, out),
      onReply: onSuccess,
      onError,
    });
  };

  return (
    <div className="space-y-3" data-testid="panel-images">
      <div className="flex gap-2">
        <QuietButton onClick={add} testId="images-add">
          <ImagePlus size={14} />
          {t("imagesAddBtn")} ({paths.length})
        </QuietButton>
        {paths.length > 0 ? (
          <QuietButton onClick={() => setPaths([])} testId="images-clear">
            {t("imagesClearBtn")}
          </QuietButton>
        ) : null}
      </div>
      <PathList paths={paths} onChange={setPaths} />
      <fieldset className="space-y-1.5">
        <legend className="mb-1 text-xs font-medium text-slate-400">{t("imagesModeLabel")}</legend>
        {MODES.map(([value, key]) => (
          <label key={value} className="flex items-center gap-2 text-sm text-slate-200">
            <input
              type="radio"
              name="lmd-images-mode"
              value={value}
              data-testid={`images-mode-${value}`}
              className="accent-rose-600"
              checked={mode === value}
              onChange={() => setMode(value)}
            />
            {t(key)}
          </label>
        ))}
      </fieldset>
      <RunButton onClick={apply} disabled={paths.length === 0 || busy} busy={busy} testId="images-run">
        {t("imagesRunBtn")}
      </RunButton>
    </div>
  );
}
