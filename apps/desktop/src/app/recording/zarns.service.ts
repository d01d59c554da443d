import { HttpClient, HttpParams } from '@angular/common/http';
import { Injectable, inject } from '@angular/core';
import { firstValueFrom } from 'rxjs';

import { DesktopStorageService } from '../account/desktop-storage.service';
import { pageLog } from '../core/page-log';
import { API_URL, APP_URL } from '../core/tokens';
import { UploadStatusError, fetchWithin, isRetriable, limitFor, withRetries } from './request-limits';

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
  blob: Blob;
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
 * The guide requests: create, step images and videos, finish and delete.
 * Every request has a time limit (the time-limit interceptor); the uploads, the finish and the delete are
 * tried again on failures that may pass (request-limits.ts), each request on
 * its own so that what landed is not sent twice. The create is not: a second
 * try could make a second guide.
 */
@Injectable({ providedIn: 'root' })
export class ZarnsService {
  private readonly http = inject(HttpClient);
  private readonly api = inject(API_URL);
  private readonly app = inject(APP_URL);
  private readonly storage = inject(DesktopStorageService);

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
    const answer = await withRetries(what, () =>
      firstValueFrom(this.http.post<{ id: string | number }>(url, form, { params: query })),
    );
    console.log(`Image for step ${params.orderId} uploaded in ${Math.round(performance.now() - started)}ms, stepId ${answer.id}`);
    return answer;
  }

  async addVideoToStep(zarnId: Zarn['id'], stepId: string | number, video: Blob): Promise<void> {
    const started = performance.now();
    const base = `${this.api}/zarn/${segment(zarnId)}/${segment(stepId)}`;
    const what = `Video of step ${stepId}`;
    const link = await this.post<UploadLink>(`${what}: upload link`, `${base}/create-upload-video-link`, {});
    await putUpload(what, link.url, video);
    await this.post(`${what}: confirm`, `${base}/update-slide-by-mux-upload-id`, { uploadId: link.uploadId });
    console.log(`Video for step ${stepId} unploaded in ${Math.round(performance.now() - started)}ms, stepId ${stepId}`);
  }

  /** A video with no image of its own becomes a slide at its step number. */
  async addVideoSlideToZarn({ slide, zarnId, blob }: VideoSlideRequest): Promise<void> {
    const base = `${this.api}/zarn/${segment(zarnId)}`;
    const params = new HttpParams()
      .append('fromExtension', 'true')
      .append('slides', JSON.stringify([{ orderId: slide, title: 'Step' }]));
    const what = `Video slide ${slide}`;
    // A retried slides request may leave an unused slide behind when its
    // answer was lost; the guide shows only slides whose upload was confirmed.
    const links = await this.post<SlideUploadLink[]>(`${what}: upload link`, `${base}/upload-video-links`, {}, params);
    const link = Array.isArray(links) ? links[0] : undefined;
    if (!link) throw new Error(`No upload link for the video slide ${slide}`);
    await putUpload(what, link.url, blob);
    await this.post(`${what}: confirm`, `${base}/${segment(link.slideId)}/update-slide-by-mux-upload-id`, {
      uploadId: link.uploadId,
    });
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

  /** The guide's page in the web application. */
  zarnUrl(workspaceId: Zarn['workspaceId'], id: Zarn['id']): string {
    return `${this.app}/${workspaceId}/zarn/${id}`;
  }
}

/**
 * The upload goes straight to the object store's address, outside the HTTP
 * client, so it carries neither the bearer token nor the workspace: only the
 * content type. An answer that may pass (5xx, 408, 429), no answer in time
 * and a failed connection are tried again, and fail the upload when they
 * last; any other answer is left to the confirm request, as before.
 */
async function putUpload(what: string, url: string, video: Blob): Promise<void> {
  await withRetries(`${what}: upload`, async () => {
    const answer = await fetchWithin(
      `${what}: upload`,
      url,
      { method: 'PUT', body: video, headers: { 'content-type': video.type }, credentials: 'omit' },
      limitFor(video.size),
    );
    const failure = new UploadStatusError(answer.status, answer.headers.get('retry-after'));
    if (!answer.ok && isRetriable(failure)) throw failure;
  });
}
