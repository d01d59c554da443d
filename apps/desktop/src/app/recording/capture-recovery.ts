import { Injectable, Signal, inject, signal } from '@angular/core';

import { isMainWindow } from '../core/bridge';
import { CaptureRecord, CaptureRecordStep, CaptureState, DesktopCommands } from '../core/desktop-commands';
import { pageLog } from '../core/page-log';
import { CaptureGuide } from './capture-guide';
import { RecordedStep, recordedSteps } from './recorded-step';
import { StepList } from './step-list';
import { StepUploads } from './step-uploads';
import { Zarn, ZarnsService } from './zarns.service';

/** The core drops the capture's record and step files: the capture is over. */
export async function endCapture(): Promise<void> {
  await DesktopCommands.endCapture().catch((error: unknown) => console.error('end_capture failed:', error));
}

/** Where the core's recording stands, or null when it cannot be asked. */
export async function captureState(): Promise<CaptureState | null> {
  try {
    return await DesktopCommands.getCaptureState();
  } catch (error) {
    console.error('The capture state could not be asked:', error);
    return null;
  }
}

/**
 * Captures this window did not start: one under way when the page loaded
 * again (its web process ended), which it goes on with, and one that did not
 * end (the program or its page was cut off, or its guide was not finished),
 * which the user finishes or discards before a new one begins.
 */
@Injectable()
export class CaptureRecovery {
  private readonly zarns = inject(ZarnsService);
  private readonly list = inject(StepList);
  private readonly uploads = inject(StepUploads);
  private readonly guide = inject(CaptureGuide);
  private readonly _unfinished = signal<CaptureRecord | null>(null);

  /** A capture that did not end (the program or its page was cut off): the user finishes or discards it. */
  readonly unfinished: Signal<CaptureRecord | null> = this._unfinished.asReadonly();

  /** What the core held when this page loaded and no recording uses: offered in the main window. */
  found(capture: CaptureRecord): void {
    if (!isMainWindow()) return;
    this._unfinished.set(capture);
    console.info(`A capture did not end: ${capture.steps.length} steps`);
  }

  /**
   * A capture under way when this page loaded: its steps, and in the main
   * window its guide and uploads, once `takeOver` has made it this window's.
   */
  adopt(capture: CaptureRecord, paused: boolean, takeOver: () => void): void {
    const steps = this.takeSteps(capture);
    if (!isMainWindow()) return;
    const zarn = capture.guide as Zarn;
    this.guide.current = zarn;
    takeOver();
    pageLog
      .info(`The page was loaded again during a capture: ${steps.length} steps relearned${paused ? ', paused' : ''}`)
      .catch(() => undefined);
    this.uploads.resume(zarn, capture.steps);
  }

  /**
   * The capture the core holds and no recording uses (its guide not finished)
   * is offered to the user, who finishes or discards it before a new one
   * begins. `guide` stands in for a record that has none (one that could not
   * be read, whose steps go to a guide made for them). `ownGuide`: its guide
   * cannot take it (gone, or another account's), so it is offered as a guide
   * of its own.
   */
  async offerHeldCapture(guide?: Zarn, ownGuide = false): Promise<void> {
    if (!isMainWindow()) return;
    await this.uploads.marksSaved();
    const state = await captureState();
    const capture = state && !state.recording ? state.capture : null;
    if (!capture) return;
    this._unfinished.set(capture.guide || !guide ? capture : { ...capture, guide });
    if (ownGuide) this.asOwnGuide();
    console.info(`A capture waits to be finished again: ${capture.steps.length} steps${ownGuide ? ', as a guide of its own' : ''}`);
  }

  /** The capture offered cannot go to its guide (another account signed in): it is offered as a guide of its own. */
  asOwnGuide(): void {
    const capture = this._unfinished();
    if (capture?.guide) this._unfinished.set({ ...capture, guide: null });
  }

  /**
   * Takes up the capture that did not end to finish it: its guide (one made
   * now for step files without a record) and its steps on disk, whose uploads
   * start. Null when there is none; a failure offers it again.
   */
  async takeUp(): Promise<CaptureRecord | null> {
    const capture = this._unfinished();
    if (!capture) return null;
    this._unfinished.set(null);
    let zarn: Zarn;
    let records = capture.steps;
    try {
      // Step files without a readable record, or a capture its guide cannot take, get a guide
      // of their own, which the core keeps in their record, so a failed finish goes on with it.
      if (capture.guide) {
        zarn = capture.guide as Zarn;
        this.guide.current = zarn;
      } else {
        const name = capture.name || 'New desktop capture';
        zarn = await this.zarns.createZarn(name);
        this.guide.current = zarn;
        if (capture.damaged) await DesktopCommands.adoptCapture(zarn, name);
        else await this.moveToOwnGuide(zarn, name);
        // What landed on the old guide is not on this one: every step goes again.
        records = records.map(({ pages: _marks, ...step }) => step as CaptureRecordStep);
      }
    } catch (failure) {
      this.guide.current = undefined;
      this._unfinished.set(capture);
      throw failure;
    }
    const taken = { ...capture, steps: records };
    const steps = this.takeSteps(taken);
    pageLog.info(`Finishing a capture that did not end, with its ${steps.length} steps on disk`).catch(() => undefined);
    this.uploads.resume(zarn, records);
    return taken;
  }

  /** The core's record goes to `zarn`; a record that stays with the old guide leaves the new one unused. */
  private async moveToOwnGuide(zarn: Zarn, name: string): Promise<void> {
    if ((await DesktopCommands.moveCapture(zarn, name)) === true) return;
    await this.zarns.cancelZarn(zarn.id).catch((error: unknown) => console.error('unused guide not deleted:', error));
    throw new Error('The capture could not be given a guide of its own');
  }

  /** A taken-up capture whose finish failed is offered again, unless the failure already offered it. */
  offerAgain(capture: CaptureRecord): void {
    if (!this._unfinished()) this._unfinished.set(capture);
  }

  /** Drops the capture that did not end: its step files and its draft guide. */
  async discardUnfinished(): Promise<void> {
    const capture = this._unfinished();
    if (!capture) return;
    this._unfinished.set(null);
    pageLog.info(`A capture that did not end was discarded, with its ${capture.steps.length} steps`).catch(() => undefined);
    await endCapture();
    if (!capture.guide) return;
    await this.zarns.cancelZarn(capture.guide.id).catch((error: unknown) => console.error('draft guide not deleted:', error));
  }

  /** The steps of the record, with any the events brought meanwhile. */
  private takeSteps(capture: CaptureRecord): RecordedStep[] {
    const steps = recordedSteps(capture);
    const known = new Set(steps.map((step) => step.stepNum));
    const merged = [...steps, ...this.list.steps().filter((step) => !known.has(step.stepNum))];
    this.list.set(merged);
    return merged;
  }
}
