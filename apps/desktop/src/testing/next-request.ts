import { HttpTestingController, TestRequest } from '@angular/common/http/testing';

/** The first request to `url` the controller holds, once the code under test has sent it. */
export async function nextRequest(http: HttpTestingController, url: string): Promise<TestRequest> {
  let found: TestRequest | undefined;
  await vi.waitFor(() => {
    found = http.match((request) => request.url === url)[0];
    expect(found).toBeDefined();
  });
  return found!;
}
