import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./index.css";
import { launchPathsKnown, startEarlyLaunch } from "./lib/launch";
import { mark } from "./lib/marks";

mark("app-start");

const root = document.getElementById("root");
if (!root) throw new Error("Root element #root not found");
// The launch's calls go out first; the first render follows as soon as the launch path's
// opening calls are on their way (the back end answers in a few milliseconds).
startEarlyLaunch();
void launchPathsKnown(150).then(() => createRoot(root).render(<App />));
