import { Injectable, inject } from '@angular/core';

import { SignInState } from '../account/sign-in-state';
import { CaptureRecordStep, DesktopCommands, UploadMarks } from '../core/desktop-commands';
import { CaptureGuide } from './capture-guide';
import { MediaStatus, RecordedStep, StepDto, isLocalProgress, readyForVideo } from './recorded-step';
import { isOutage, isRetriable } from './request-limits';
import { StepFile, openStepFile, readStepFile } from './step-files';
import { StepList } from './step-list';
import { UploadNetwork } from './upload-network';
import { UploadQueue } from './upload-queue';
import { ImageStepParams, Zarn, ZarnsService } from './zarns.service';

interface MediaUpdate {
  screenshot?: MediaStatus;
  video?: MediaStatus;
  stepId?: string | number;
  isVideo?: boolean;
}

/**
 * How long a video reported for a step the list does not hold waits for that
 * step to be added: ten tries of 1000 ms. A step in the list is waited for
 * until its image upload ends, however long its image takes to be made.
 */
const VIDEO_TRIES = 10;
const VIDEO_TRY_PAUSE_MS = 1000;
/**
 * Step images sent side by side while the network is there: the web view
 * opens six connections to a host, so six are sent while six more have
 * their file read and their request built. More only wait for a connection
 * with their time limit running (measured: the same images a second, each
 * twice as long under way).
 */
export const UPLOADS_AT_ONCE = 12;
/**
 * Step videos sent side by side, in a lane of their own: a video's link,
 * file and confirm take far longer than an image, and a capture with a
 * scroll at every step reports a video for each, so sharing the images'
 * places would let the videos hold up the images queued behind them.
 */
export const VIDEO_UPLOADS_AT_ONCE = 4;

interface WaitingVideo {
  zarn: Zarn;
  /** The step is not in the list: it is given up when that lasts. */
  unknown?: ReturnType<typeof setTimeout>;
}

/**
 * The uploads of the steps' files to the guide, started as the core reports
 * each file ready: an image as soon as it is written, a video once its step
 * has the id it joins (or is a slide). Their outcome goes into the step list
 * and into the capture's record. Failures that may pass are kept for one more
 * try when the capture is finished.
 */
@Injectable()
export class StepUploads {
  private readonly zarns = inject(ZarnsService);
  private readonly network = inject(UploadNetwork);
  private readonly list = inject(StepList);
  private readonly guide = inject(CaptureGuide);
  private readonly signIn = inject(SignInState);
  /** Step uploads held while the sign-in is lost: sent once the user has signed in again. */
  private readonly awaitingSignIn = new Map<number, { image?: StepDto; video?: boolean }>();
  /**
   * Another account signed in during the capture: its guide is not theirs,
   * so its uploads stay held and the capture is offered as a guide of its own.
   */
  forOtherAccount = false;
  /** Steps whose image or video upload failed in a way that may pass: the finish tries them once more. */
  private readonly failedUploads = new Map<number, { image?: StepDto; video?: boolean; failure?: unknown }>();
  /** Videos whose own upload failed (the store refused it, or it never got through), with why: they keep the capture. */
  private readonly failedVideos = new Map<number, unknown>();
  /** Upload marks on their way into the capture's record. */
  private readonly savingMarks = new Set<Promise<void>>();
  /** Every image upload of the step events goes through it. */
  private readonly images = new UploadQueue(UPLOADS_AT_ONCE, () => this.network.waitingForNetwork());
  /** And every video upload through this one. */
  private readonly videos = new UploadQueue(VIDEO_UPLOADS_AT_ONCE, () => this.network.waitingForNetwork());
  /** Videos reported before their step could take them (no step id nor slide mark yet). */
  private readonly waitingVideos = new Map<number, WaitingVideo>();

  constructor() {
    this.network.onAway(() => {
      this.images.startWaiting();
      this.videos.startWaiting();
    });
    this.list.watch({
      stepChanged: (step) => {
        if (this.waitingVideos.size > 0) this.videoStepChanged(step);
      },
      listSet: () => {
        // A video whose step is gone waits for nothing any more.
        for (const [stepNum, waiting] of this.waitingVideos) {
          if (this.list.find(stepNum)) continue;
          clearTimeout(waiting.unknown);
          this.waitingVideos.delete(stepNum);
        }
      },
    });
  }

  /** A step event, after the list took it: the files it reports ready are queued. */
  reported(zarn: Zarn, dto: StepDto, stepNum: number, entry: RecordedStep | undefined): void {
    if (dto.screenshot_status === 'converted' && entry?.screenshotStatus && !isLocalProgress(entry.screenshotStatus)) {
      this.queueImage(zarn, entry, dto);
    }
    if (dto.video_status === 'converted') this.queueVideo(zarn, stepNum);
  }

  /** Uploads what the record has ready and not yet sent, as the step events would have. */
  resume(zarn: Zarn, records: readonly CaptureRecordStep[]): void {
    for (const record of records) {
      const entry = this.list.find(record.step_num);
      if (entry?.screenshotStatus === 'converted') this.queueImage(zarn, entry, record as StepDto);
      if (entry?.videoStatus === 'converted') this.queueVideo(zarn, record.step_num);
    }
  }

  /** The marks sent so far have reached the capture's record (or failed to). */
  async marksSaved(): Promise<void> {
    await Promise.allSettled([...this.savingMarks]);
  }

  /** The failure of an upload that could not reach the service, if one is still kept. */
  unreached(): unknown {
    return [...this.failedUploads.values()].find((step) => isOutage(step.failure))?.failure;
  }

  /**
   * The videos that did not reach the service though their step is there,
   * and the first failure: a guide finished now would go out without them
   * and their files would be removed with the capture.
   */
  videosNotUploaded(): { steps: number[]; failure: unknown } | undefined {
    if (this.failedVideos.size === 0) return undefined;
    return { steps: [...this.failedVideos.keys()].sort((a, b) => a - b), failure: this.failedVideos.values().next().value };
  }

  /** Nothing kept for a last try: the capture is over. */
  forget(): void {
    this.failedUploads.clear();
    this.failedVideos.clear();
    this.awaitingSignIn.clear();
    this.forOtherAccount = false;
  }

  /** Signed in again: the uploads held meanwhile go to `zarn`. */
  resumeAfterSignIn(zarn: Zarn): void {
    const held = [...this.awaitingSignIn];
    this.awaitingSignIn.clear();
    if (held.length > 0) console.info(`Signed in again: ${held.length} steps' uploads go on`);
    for (const [stepNum, { image, video }] of held) {
      const entry = this.list.find(stepNum);
      if (!entry) continue;
      if (image) this.queueImage(zarn, entry, image);
      if (video) this.queueVideo(zarn, stepNum);
    }
  }

  /** One more try, each request once, of every step upload that failed; the statuses then say what landed. */
  async retryFailed(zarn: Zarn): Promise<void> {
    const failed = [...this.failedUploads];
    this.failedUploads.clear();
    if (failed.length === 0) return;
    console.warn(`Trying the uploads of ${failed.length} steps once more`);
    this.network.setLastTry(true);
    try {
      await Promise.all(
        failed.map(async ([stepNum, { image, video }]) => {
          const entry = this.list.find(stepNum);
          if (!entry) return;
          if (image) await this.uploadImage(zarn, entry, image);
          if (video) {
            this.list.replace(stepNum, (step) => ({ ...step, videoStatus: 'converted' }));
            await this.uploadVideo(zarn, stepNum);
          }
        }),
      );
    } finally {
      this.network.setLastTry(false);
    }
  }

  /** Marked as under way at once, so that the core reporting the file again queues nothing more. */
  private queueImage(zarn: Zarn, entry: RecordedStep, dto: StepDto): void {
    this.updateStepMediaStatus(entry.stepNum, { screenshot: 'uploading' });
    this.images.add(() => this.uploadImage(zarn, this.list.find(entry.stepNum) ?? entry, dto));
  }

  /** The video goes once its step can take it; until then it waits for a change of its step, not on a clock. */
  private queueVideo(zarn: Zarn, stepNum: number): void {
    const entry = this.list.find(stepNum);
    if (entry && isLocalProgress(entry.videoStatus)) {
      console.debug(`Video of step ${stepNum} already handled`);
      return;
    }
    if (entry && readyForVideo(entry)) {
      this.videos.add(() => this.uploadVideo(zarn, stepNum));
      return;
    }
    if (this.waitingVideos.has(stepNum)) return;
    const waiting: WaitingVideo = { zarn };
    if (!entry) {
      this.list.videoBeforeStep(stepNum);
      waiting.unknown = setTimeout(() => {
        if (this.waitingVideos.get(stepNum) !== waiting || this.list.find(stepNum)) return;
        this.waitingVideos.delete(stepNum);
        console.error(`Video of step ${stepNum} given up: its step has no id`);
      }, VIDEO_TRIES * VIDEO_TRY_PAUSE_MS);
    }
    console.debug(`Video of step ${stepNum}: waiting for its step's image`);
    this.waitingVideos.set(stepNum, waiting);
  }

  /** A change of a step whose video waits: the video goes once the step is ready for it. */
  private videoStepChanged(step: RecordedStep): void {
    const waiting = this.waitingVideos.get(step.stepNum);
    if (!waiting || !readyForVideo(step)) return;
    clearTimeout(waiting.unknown);
    this.waitingVideos.delete(step.stepNum);
    this.videos.add(() => this.uploadVideo(waiting.zarn, step.stepNum));
  }

  private async uploadImage(zarn: Zarn, entry: RecordedStep, dto: StepDto): Promise<void> {
    const stepNum = entry.stepNum;
    const params: ImageStepParams = {
      orderId: stepNum,
      x: entry.click?.x,
      y: entry.click?.y,
      width: entry.dimensions?.width,
      height: entry.dimensions?.height,
      title: String(dto.step_num),
      website: '',
      domain: '',
    };
    if (this.held()) return this.holdForSignIn(stepNum, { image: dto });
    this.updateStepMediaStatus(stepNum, { screenshot: 'uploading' });
    try {
      const image = await readStepFile(stepNum, 'webp');
      if (image.size > 0 && dto.skip_step !== true) {
        const { id } = await this.zarns.addImageStepBlob(zarn.id, image, params);
        this.updateStepMediaStatus(stepNum, { screenshot: 'uploaded', stepId: id });
      } else {
        // A placeholder: no image of its own, its video becomes a slide.
        this.updateStepMediaStatus(stepNum, { screenshot: 'uploaded', isVideo: true });
      }
    } catch (error) {
      if (this.held()) return this.holdForSignIn(stepNum, { image: dto });
      console.error(`Image of step ${stepNum} not uploaded:`, error);
      if (isRetriable(error)) this.uploadFailed(stepNum, { image: dto, failure: error });
      this.updateStepMediaStatus(stepNum, { screenshot: 'error' });
    }
  }

  /** Sends a step's video, to its step's id or as a slide; a step that got neither gives its video up. */
  private async uploadVideo(zarn: Zarn, stepNum: number): Promise<void> {
    const entry = this.list.find(stepNum);
    if (entry && isLocalProgress(entry.videoStatus)) {
      console.debug(`Video of step ${stepNum} already handled`);
      return;
    }
    if (entry?.videoStatus === 'error' && entry.screenshotStatus !== 'error') return; // given up by the stop
    if (!entry || (!entry.stepId && !entry.isVideo)) {
      // Its image failed: no step to join, unless the finish's last try lands it.
      if (this.failedUploads.get(stepNum)?.image) this.uploadFailed(stepNum, { video: true });
      console.error(`Video of step ${stepNum} given up: its step has no id`);
      this.updateStepMediaStatus(stepNum, { video: 'error' });
      return;
    }
    if (this.held()) return this.holdForSignIn(stepNum, { video: true });
    console.debug('step id', entry.stepId);
    console.debug('isVideo', entry.isVideo);
    this.updateStepMediaStatus(stepNum, { video: 'uploading' });
    let video: StepFile;
    try {
      video = await openStepFile(stepNum, 'mp4');
    } catch {
      // A short video is removed by the core after it reported it: nothing to upload.
      console.log('Video file not found, skipping');
      this.updateStepMediaStatus(stepNum, { video: 'uploaded' });
      return;
    }
    try {
      if (video.size > 0) {
        if (entry.stepId) await this.zarns.addVideoToStep(zarn.id, entry.stepId, video);
        else await this.zarns.addVideoSlideToZarn({ slide: stepNum, zarnId: zarn.id, video });
      }
      this.failedVideos.delete(stepNum);
      this.updateStepMediaStatus(stepNum, { video: 'uploaded' });
    } catch (error) {
      if (this.held()) return this.holdForSignIn(stepNum, { video: true });
      console.error(`Video of step ${stepNum} not uploaded:`, error);
      if (isRetriable(error)) this.uploadFailed(stepNum, { video: true, failure: error });
      if (this.guide.current) this.failedVideos.set(stepNum, error);
      this.updateStepMediaStatus(stepNum, { video: 'error' });
    }
  }

  private held(): boolean {
    return this.signIn.lost() || this.forOtherAccount;
  }

  /**
   * Without a sign-in the upload cannot land: it waits, unmarked, for the
   * user to sign in again, rather than counting as failed.
   */
  private holdForSignIn(stepNum: number, what: { image?: StepDto; video?: boolean }): void {
    if (!this.guide.current) return;
    this.awaitingSignIn.set(stepNum, { ...this.awaitingSignIn.get(stepNum), ...what });
    this.list.replace(stepNum, (step) => ({
      ...step,
      ...(what.image ? { screenshotStatus: 'converted' as const } : {}),
      ...(what.video ? { videoStatus: 'converted' as const } : {}),
    }));
  }

  /** Kept for the finish's last try, while a guide is held. */
  private uploadFailed(stepNum: number, what: { image?: StepDto; video?: boolean; failure?: unknown }): void {
    if (!this.guide.current) return;
    this.failedUploads.set(stepNum, { ...this.failedUploads.get(stepNum), ...what });
  }

  /** Sets a step's statuses; step 0's video counts as absent from the start of its upload, unless it failed. */
  private updateStepMediaStatus(stepNum: number, update: MediaUpdate): void {
    this.saveMarks(stepNum, update);
    this.list.replace(stepNum, (step) => {
      const next = { ...step };
      if (update.screenshot !== undefined) next.screenshotStatus = update.screenshot;
      if (update.video !== undefined) {
        // A failure stays, so that it is counted.
        if (stepNum === 0 && update.video !== 'error') delete next.videoStatus;
        else next.videoStatus = update.video;
      }
      if (update.stepId !== undefined) next.stepId = update.stepId;
      if (update.isVideo !== undefined) next.isVideo = update.isVideo;
      return next;
    });
  }

  /** The outcome of an upload goes into the capture's record, so that nothing is sent twice after a reload or a crash. */
  private saveMarks(stepNum: number, update: MediaUpdate): void {
    if (!this.guide.current) return;
    const marks: UploadMarks = {};
    const final = (status: MediaStatus | undefined) => (status === 'uploaded' || status === 'error' ? status : undefined);
    if (final(update.screenshot)) marks.screenshotStatus = final(update.screenshot);
    if (final(update.video)) marks.videoStatus = final(update.video);
    if (update.stepId !== undefined) marks.stepId = update.stepId;
    if (update.isVideo !== undefined) marks.isVideo = update.isVideo;
    if (Object.keys(marks).length === 0) return;
    const saving = DesktopCommands.saveStepUpload(stepNum, marks)
      .catch((error: unknown) => console.error(`upload of step ${stepNum} not recorded:`, error))
      .finally(() => this.savingMarks.delete(saving));
    this.savingMarks.add(saving);
  }
}
