import { createRoot } from "react-dom/client";
import { App } from "./App";
import "./index.css";
import { mark } from "./lib/marks";

mark("app-start");

const root = document.getElementById("root");
if (!root) throw new Error("Root element #root not found");
createRoot(root).render(<App />);
