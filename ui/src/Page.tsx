import App from "./app/App";
import ErrorBoundary from "./components/ui/ErrorBoundary";

/** The whole page, as the window shows it. */
export default function Page() {
  return (
    <ErrorBoundary name="page">
      <App />
    </ErrorBoundary>
  );
}
