import { HttpClient, HttpContext, HttpHeaders, HttpParams } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { DesktopStorageService } from '../account/desktop-storage.service';
import { pageLog } from '../core/page-log';
import { API_URL, APP_URL } from '../core/tokens';
import {
  ConnectionError,
  RequestTimeoutError,
  UploadStatusError,
  UploadWatch,
  WAITS_OUT_STALL,
  isRetriable,
  limitFor,
  withRetries,
  withUploadRetries,
} from './request-limits';
import { PieceAnswer, StepFile } from './step-files';
import { UploadNetwork } from './upload-network';

/** A guide on the web service (only what the pages read of it). */
export interface Zarn {
  id: string | number;
  workspaceId: string | number;
  [field: string]: unknown;
}

/**
 * Query of an image upload, in the order it is sent. Values go as their text
 * form: a missing click position is sent as "undefined", a null one as "null".
 */
export interface ImageStepParams {
  orderId: number;
  x: number | null | undefined;
  y: number | null | undefined;
  width: number | null | undefined;
  height: number | null | undefined;
  title: string;
  website: string;
  domain: string;
}

export interface VideoSlideRequest {
  slide: number;
  zarnId: Zarn['id'];
  video: StepFile;
}

interface UploadLink {
  url: string;
  uploadId: string;
}

interface SlideUploadLink extends UploadLink {
  slideId: string | number;
}

const segment = (value: string | number): string => encodeURIComponent(String(value));

/**
 * The Idempotency-Key of a request that adds to a guide, the same in each of
 * its tries (a structured-field string): a service that honours it takes the
 * request once and answers every later try as the first. Built from the guide
 * and what is added, so that a step's image or slide is the same request
 * whenever it goes, in this run or a later one.
 */
export function idempotencyKey(zarnId: Zarn['id'], ...what: (string | number)[]): string {
  return `"quorvel:${[zarnId, ...what].map(segment).join(':')}"`;
}

/** A key part no other request has: a video link asked for once more gets a new address. */
function freshPart(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(12)), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

/** What is sent with a request that adds to a guide: its key, and a long wait for its answer once it is out. */
const addsToGuide = (key: string) => ({
  headers: new HttpHeaders({ 'Idempotency-Key': key }),
  context: new HttpContext().set(WAITS_OUT_STALL, true),
});

/** An upload address that refused the video, which a new address may mend (a pre-signed one can expire). */
const refusedAddress = (failure: unknown) => failure instanceof UploadStatusError && !isRetriable(failure);

/**
 * The guide requests: create, step images and videos, finish and delete.
 * Every request has a time limit (the time-limit interceptor); the uploads, the finish and the delete are
 * tried again on failures that may pass (request-limits.ts), each request on
 * its own so that what landed is not sent twice; the uploads also through a
 * network that is away for a while. The upload requests carry an
 * Idempotency-Key, the same in every try, and wait long for an answer once
 * sent, so that a step the service took but answered late is not added twice.
 * The create is not tried again: a second try could make a second guide.
 */
@Injectable({ providedIn: 'root' })
export class ZarnsService {
  private readonly http = inject(HttpClient);
  private readonly api = inject(API_URL);
  private readonly app = inject(APP_URL);
  private readonly storage = inject(DesktopStorageService);
  private readonly network = inject(UploadNetwork);

  createZarn(name: string): Promise<Zarn> {
    const folderId = this.storage.getFolderId();
    const body: { name: string; folderId?: number } = { name };
    if (folderId !== null && folderId !== undefined) body.folderId = folderId;
    pageLog
      .info(`CREATE REQ to ${this.api}/zarn} - ${JSON.stringify(body)}`)
      .catch((error: unknown) => console.debug('create line not logged:', error));
    return firstValueFrom(this.http.post<Zarn>(`${this.api}/zarn`, body));
  }

  /** Answers the new step's id. */
  async addImageStepBlob(zarnId: Zarn['id'], image: Blob, params: ImageStepParams): Promise<{ id: string | number }> {
    const started = performance.now();
    const form = new FormData();
    form.append('file', new File([image], `${params.title}.webp`, { type: 'image/webp' }));
    let query = new HttpParams();
    for (const key of ['orderId', 'x', 'y', 'width', 'height', 'title', 'website', 'domain'] as const) {
      query = query.append(key, String(params[key]));
    }
    const url = `${this.api}/zarn/${segment(zarnId)}/upload-image`;
    const what = `Image of step ${params.orderId}`;
    const sending = { params: query, ...addsToGuide(idempotencyKey(zarnId, params.orderId, 'image')) };
    const answer = await withUploadRetries(
      what,
      () => firstValueFrom(this.http.post<{ id: string | number }>(url, form, sending)),
      this.network,
    );
    console.log(`Image for step ${params.orderId} uploaded in ${Math.round(performance.now() - started)}ms, stepId ${answer.id}`);
    return answer;
  }

  async addVideoToStep(zarnId: Zarn['id'], stepId: string | number, video: StepFile): Promise<void> {
    const started = performance.now();
    const what = `Video of step ${stepId}`;
    await this.sendVideo(zarnId, stepId, what, video, () => this.videoLink(zarnId, stepId, what));
    console.log(`Video for step ${stepId} unploaded in ${Math.round(performance.now() - started)}ms, stepId ${stepId}`);
  }

  /** A video with no image of its own becomes a slide at its step number. */
  async addVideoSlideToZarn({ slide, zarnId, video }: VideoSlideRequest): Promise<void> {
    const base = `${this.api}/zarn/${segment(zarnId)}`;
    const params = new HttpParams()
      .append('fromExtension', 'true')
      .append('slides', JSON.stringify([{ orderId: slide, title: 'Step' }]));
    const what = `Video slide ${slide}`;
    // Every try, in this run or a later one, is the one slide at this step number.
    const links = await this.uploadPost<SlideUploadLink[]>(`${what}: upload link`, `${base}/upload-video-links`, {}, {
      params,
      key: idempotencyKey(zarnId, slide, 'slide'),
    });
    const link = Array.isArray(links) ? links[0] : undefined;
    if (!link) throw new Error(`No upload link for the video slide ${slide}`);
    // A new address for the slide is one for its step: asking the slides request again would make another slide.
    await this.sendVideo(zarnId, link.slideId, what, video, () => this.videoLink(zarnId, link.slideId, what), link);
  }

  /**
   * PUTs the video to an upload address, then confirms it to the step. The
   * confirm follows only a 2xx from the store; a store that refused the
   * address is asked once more with a new one, since a pre-signed address
   * may have expired or been signed wrong; a second refusal fails the upload.
   */
  private async sendVideo(
    zarnId: Zarn['id'],
    stepId: string | number,
    what: string,
    video: StepFile,
    newLink: () => Promise<UploadLink>,
    first?: UploadLink,
  ): Promise<void> {
    let link = first ?? (await newLink());
    try {
      await putVideo(what, link.url, video, this.network);
    } catch (failure) {
      if (!refusedAddress(failure)) throw failure;
      console.warn(`${what}: the upload address was refused, asking for a new one:`, failure);
      link = await newLink();
      await putVideo(what, link.url, video, this.network);
    }
    const confirm = `${this.api}/zarn/${segment(zarnId)}/${segment(stepId)}/update-slide-by-mux-upload-id`;
    await this.uploadPost(`${what}: confirm`, confirm, { uploadId: link.uploadId }, {
      key: idempotencyKey(zarnId, stepId, 'video', link.uploadId),
    });
  }

  /** A new upload address for the step's video; each is a request of its own. */
  private videoLink(zarnId: Zarn['id'], stepId: string | number, what: string): Promise<UploadLink> {
    const url = `${this.api}/zarn/${segment(zarnId)}/${segment(stepId)}/create-upload-video-link`;
    return this.uploadPost<UploadLink>(`${what}: upload link`, url, {}, { key: idempotencyKey(zarnId, stepId, 'link', freshPart()) });
  }

  async finalizeZarn(zarnId: Zarn['id']): Promise<void> {
    await this.post('Finishing the guide', `${this.api}/zarn/${segment(zarnId)}/finish`, {});
  }

  async cancelZarn(zarnId: Zarn['id']): Promise<void> {
    const url = `${this.api}/zarn/${segment(zarnId)}`;
    await withRetries('Deleting the guide', () => firstValueFrom(this.http.delete(url)));
  }

  /** A small JSON request, with its tries. */
  private post<T>(what: string, url: string, body: object, params?: HttpParams): Promise<T> {
    return withRetries(what, () => firstValueFrom(this.http.post<T>(url, body, { params })));
  }

  /** A small JSON request of a step upload, with its key, its time limits and tries through an outage. */
  private uploadPost<T>(what: string, url: string, body: object, { params, key }: { params?: HttpParams; key: string }): Promise<T> {
    const sending = { params, ...addsToGuide(key) };
    return withUploadRetries(what, () => firstValueFrom(this.http.post<T>(url, body, sending)), this.network);
  }

  /** The guide's page in the web application. */
  zarnUrl(workspaceId: Zarn['workspaceId'], id: Zarn['id']): string {
    return `${this.app}/${workspaceId}/zarn/${id}`;
  }
}

/**
 * The upload goes straight to the object store's address, outside the HTTP
 * client, so it carries neither the bearer token nor the workspace: only the
 * content type, which the program sets by the file's kind. Every try is one
 * PUT of the whole file, which any store takes and which replaces what an
 * earlier try left. Only a store that has shown it resumes (a 308 with the
 * "Range" it holds, as GCS and tus-style stores answer) is asked what it has
 * after a lost connection ("Content-Range: bytes *\/<size>") and sent the
 * rest: to a store that takes whole objects, that question or a part would
 * be an upload replacing the video with less. An answer that may pass (5xx,
 * 408, 429), no answer in time and a failed connection are tried again;
 * every other answer but a 2xx fails the upload (`readStoreAnswer`).
 */
async function putVideo(what: string, url: string, video: StepFile, watch: UploadWatch): Promise<void> {
  let resumable = false;
  let lost = false;
  await withUploadRetries(
    `${what}: upload`,
    async () => {
      const from = resumable && lost ? await storedBytes(url, video) : 0;
      lost = false;
      if (from >= video.size) return;
      let answer: PieceAnswer;
      try {
        answer =
          from === 0
            ? await video.put({ url, start: 0, end: video.size, timeoutMs: limitFor(video.size) })
            : await video.put({
                url,
                start: from,
                end: video.size,
                contentRange: `bytes ${from}-${video.size - 1}/${video.size}`,
                timeoutMs: limitFor(video.size - from),
              });
      } catch (failure) {
        lost = isLostConnection(failure);
        throw failure;
      }
      if (readStoreAnswer(answer) === 'partial') {
        // The store has only part of what was sent, and resumes: ask it again and go on.
        if (storedEnd(answer) <= from) throw new Error(`${what}: the upload address took none of bytes ${from} to ${video.size}`);
        resumable = lost = true;
        throw new ConnectionError(`${what}: the upload address kept only part of the video`);
      }
    },
    watch,
  );
}

/** No answer came: the connection failed or broke (a fetch's `TypeError`, as `ConnectionError`), or none in time. */
const isLostConnection = (failure: unknown) => failure instanceof TypeError || failure instanceof RequestTimeoutError;

/**
 * What a store's answer to a PUT means: a 2xx, the object is stored; a 308,
 * a resumable store holds part of it. Any other answer fails with
 * `UploadStatusError`, which is tried again when it may pass (`isRetriable`)
 * and is a refusal otherwise: nothing was stored.
 */
export function readStoreAnswer(answer: PieceAnswer): 'stored' | 'partial' {
  if (answer.status >= 200 && answer.status < 300) return 'stored';
  if (answer.status === 308) return 'partial';
  throw new UploadStatusError(answer.status, answer.retryAfter);
}

/** The bytes a resumable store says it has (a 308 with its "Range"); 0 for any other answer, so the whole file goes again. */
async function storedBytes(url: string, video: StepFile): Promise<number> {
  const answer = await video.put({ url, start: 0, end: 0, contentRange: `bytes */${video.size}`, timeoutMs: limitFor() });
  return answer.status === 308 ? storedEnd(answer) : 0;
}

/** The end of what a 308 answer says is stored: "Range: bytes=0-<last>", or nothing yet. */
function storedEnd(answer: PieceAnswer): number {
  const last = /^bytes=0-(\d+)$/.exec(answer.range ?? '')?.[1];
  return last === undefined ? 0 : Number(last) + 1;
}
