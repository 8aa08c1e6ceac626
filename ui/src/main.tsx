import { createRoot } from "react-dom/client";
import App from "./app/App";
import ErrorBoundary from "./components/ui/ErrorBoundary";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <ErrorBoundary name="page">
    <App />
  </ErrorBoundary>,
);
