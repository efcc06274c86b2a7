import { useEffect } from "react";

/**
 * Asks the back end once, after the first render, and hands the answer to `store` unless the
 * component is gone by then. A failed request changes nothing. `request` and `store` must be
 * stable (module functions, or callbacks with their own dependencies).
 */
export function useAnswerAtStart<T>(request: () => Promise<T>, store: (answer: T) => void) {
  useEffect(() => {
    let stopped = false;
    request().then(
      (answer) => {
        if (!stopped) store(answer);
      },
      () => undefined,
    );
    return () => {
      stopped = true;
    };
  }, [request, store]);
}
