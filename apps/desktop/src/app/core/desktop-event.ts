import { Observable } from 'rxjs';

import { listen } from './bridge';

/** The core events the pages follow. */
export enum DesktopEvent {
  Recording = 'recording',
  StepAdded = 'step_added',
  StepUpdated = 'step_updated',
}

/** Payload of each event; the step events carry the JSON text of a step record. */
export interface DesktopEventPayload {
  [DesktopEvent.Recording]: boolean;
  [DesktopEvent.StepAdded]: string;
  [DesktopEvent.StepUpdated]: string;
}

/**
 * The payloads of one core event. The listener is registered with the core
 * when the stream is subscribed and removed when the subscriber leaves; if it
 * leaves while the registration is still under way, the removal follows as
 * soon as the registration has completed.
 */
export function listenDesktopEvent<E extends DesktopEvent>(event: E): Observable<DesktopEventPayload[E]> {
  return new Observable<DesktopEventPayload[E]>((subscriber) => {
    let open = true;
    const registration = listen<DesktopEventPayload[E]>(event, ({ payload }) => {
      if (open) subscriber.next(payload);
    });
    registration.catch((error: unknown) => {
      if (open) subscriber.error(error);
    });
    return () => {
      open = false;
      registration.then(
        (unlisten) => unlisten(),
        () => undefined,
      );
    };
  });
}
