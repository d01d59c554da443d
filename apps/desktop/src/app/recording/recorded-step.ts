import { CaptureRecord, CaptureRecordStep } from '../core/desktop-commands';

export type MediaStatus = 'converting' | 'converted' | 'uploading' | 'uploaded' | 'error';

const MEDIA_STATUSES: readonly string[] = ['converting', 'converted', 'uploading', 'uploaded', 'error'];

/** One step record as the core sends it in `step_added` and `step_updated`. */
export interface StepDto {
  step_num?: number | null;
  screenshot_status?: string;
  video_status?: string;
  skip_step?: boolean;
  width?: number;
  height?: number;
  x?: number | null;
  y?: number | null;
}

export interface RecordedStep {
  stepNum: number;
  screenshotStatus?: MediaStatus;
  videoStatus?: MediaStatus;
  dimensions?: { width?: number; height?: number };
  click?: { x?: number | null; y?: number | null };
  /** The service's id of the step, once its image is uploaded. */
  stepId?: string | number;
  /** No image of its own: its video becomes a video slide. */
  isVideo?: boolean;
}

const isMediaStatus = (value: unknown): value is MediaStatus =>
  typeof value === 'string' && MEDIA_STATUSES.includes(value);

/** A step's own progress on the pages is never rolled back by the core reporting the file again. */
export const isLocalProgress = (status: MediaStatus | undefined) => status === 'uploading' || status === 'uploaded';

/** The record of a step event; fails on a record the pages cannot use. */
export function toRecordedStep(dto: StepDto): RecordedStep {
  if (dto.step_num === undefined || dto.step_num === null) throw new Error('Step number is required');
  if (dto.screenshot_status !== undefined && !isMediaStatus(dto.screenshot_status)) {
    throw new Error(`Invalid screenshot status: ${dto.screenshot_status}`);
  }
  if (dto.video_status !== undefined && !isMediaStatus(dto.video_status)) {
    throw new Error(`Invalid video status: ${dto.video_status}`);
  }
  const step: RecordedStep = { stepNum: dto.step_num };
  if (dto.screenshot_status !== undefined) step.screenshotStatus = dto.screenshot_status as MediaStatus;
  if (dto.video_status !== undefined) step.videoStatus = dto.video_status as MediaStatus;
  if ('width' in dto) {
    step.dimensions = { width: dto.width, height: dto.height };
    step.click = {};
    if ('x' in dto) step.click.x = dto.x;
    if ('y' in dto) step.click.y = dto.y;
  }
  return step;
}

export const isFinal = (status: MediaStatus | undefined) => status === 'uploaded' || status === 'error';

/** Its image uploaded and its video uploaded or absent; "error" counts as done so a failure cannot stall the stop. */
export const isDone = (step: RecordedStep) =>
  isFinal(step.screenshotStatus) && (step.videoStatus === undefined || isFinal(step.videoStatus));

export const isMissing = (step: RecordedStep) => step.screenshotStatus === 'error' || step.videoStatus === 'error';

/** The video can go: its step has an id to join or is a slide, or it will get neither. */
export const readyForVideo = (step: RecordedStep) =>
  step.stepId !== undefined || step.isVideo === true || step.screenshotStatus === 'error' || step.videoStatus === 'error';

/** Steps the guide lacks in part or whole: their image or their video failed. */
export function missingSteps(steps: readonly RecordedStep[]): number {
  return steps.filter(isMissing).length;
}

/** Steps the web service has whole: the image, and the video when the step has one. */
export function heldSteps(steps: readonly RecordedStep[]): number {
  return steps.filter(
    (step) => step.screenshotStatus === 'uploaded' && (step.videoStatus === undefined || step.videoStatus === 'uploaded'),
  ).length;
}

/** The steps of a capture's record, as the pages keep them (records they cannot use left out). */
export function recordedSteps(capture: CaptureRecord): RecordedStep[] {
  return capture.steps.map(adoptedStep).filter((step): step is RecordedStep => step !== null);
}

/** A step of the capture's record as the pages keep it: the core's record with the pages' own marks. */
function adoptedStep(record: CaptureRecordStep): RecordedStep | null {
  let step: RecordedStep;
  try {
    step = toRecordedStep(record as StepDto);
  } catch {
    return null;
  }
  // Only what landed counts: a step whose upload failed is tried again.
  const marks = record.pages ?? {};
  if (marks.screenshotStatus === 'uploaded') step.screenshotStatus = 'uploaded';
  if (marks.videoStatus === 'uploaded') {
    if (step.stepNum === 0) delete step.videoStatus;
    else step.videoStatus = 'uploaded';
  }
  if (marks.stepId !== undefined) step.stepId = marks.stepId;
  if (marks.isVideo !== undefined) step.isVideo = marks.isVideo;
  return step;
}

/** Every field the record carries replaces the entry's; dimensions and click merge field by field. */
export function merge(step: RecordedStep, record: RecordedStep): RecordedStep {
  const next: RecordedStep = { ...step };
  if ('screenshotStatus' in record && !isLocalProgress(step.screenshotStatus)) next.screenshotStatus = record.screenshotStatus;
  if ('videoStatus' in record && !isLocalProgress(step.videoStatus)) next.videoStatus = record.videoStatus;
  if (record.dimensions) next.dimensions = { ...step.dimensions, ...record.dimensions };
  if (record.click) next.click = { ...step.click, ...record.click };
  return next;
}
