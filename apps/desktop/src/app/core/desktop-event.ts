import { Observable } from 'rxjs';

import { Unlisten, listen } from './bridge';

/** The core events the pages follow. */
export enum DesktopEvent {
  Recording = 'recording',
  StepAdded = 'step_added',
  StepUpdated = 'step_updated',
  /** Presses the core gave up when it stopped listening to the mouse: they made no step. */
  PressesGivenUp = 'presses_given_up',
  /** The recorded window went (true: closed, or no longer on the screen) or is back (false); told once each time. */
  TargetWindowGone = 'target_window_gone',
}

/** Payload of each event; the step events carry the JSON text of a step record. */
export interface DesktopEventPayload {
  [DesktopEvent.Recording]: boolean;
  [DesktopEvent.StepAdded]: string;
  [DesktopEvent.StepUpdated]: string;
  [DesktopEvent.PressesGivenUp]: number;
  [DesktopEvent.TargetWindowGone]: boolean;
}

/**
 * The payloads of one event of the core or the framework. The listener is
 * registered when the stream is subscribed and removed the moment the
 * subscriber leaves; if it leaves while the registration is still under way,
 * the removal follows as soon as the registration has completed.
 */
export function listenCoreEvent<T>(event: string): Observable<T> {
  return new Observable<T>((subscriber) => {
    let open = true;
    let unlisten: Unlisten | undefined;
    listen<T>(event, ({ payload }) => {
      if (open) subscriber.next(payload);
    }).then(
      (registered) => (open ? (unlisten = registered) : registered()),
      (error: unknown) => {
        if (open) subscriber.error(error);
      },
    );
    return () => {
      open = false;
      unlisten?.();
    };
  });
}

/** The payloads of one core event the pages follow. */
export function listenDesktopEvent<E extends DesktopEvent>(event: E): Observable<DesktopEventPayload[E]> {
  return listenCoreEvent<DesktopEventPayload[E]>(event);
}
